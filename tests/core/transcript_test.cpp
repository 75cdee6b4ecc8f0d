// The transcript's change marks: what a reader of earlier stamps may trust.
#include "core/transcript.h"

#include <gtest/gtest.h>

#include <string>

#include "core/app.h"

namespace {

ChatMsg note(std::string text) { return ChatMsg{MsgKind::assistant, std::move(text), "", "", false, 0}; }

TEST(Transcript, ReadingKeepsStampsAndWritingChangesThem) {
  Transcript<ChatMsg> t = {note("a"), note("b")};
  const auto seen = t.mark();
  const auto before = t.stamps(0);
  const auto& ct = t;
  EXPECT_EQ(ct[0].text, "a");
  EXPECT_EQ(ct.back().text, "b");
  EXPECT_EQ(t.stamps(0).stamp, before.stamp);
  EXPECT_GE(t.changedSince(seen), t.size());

  t[0].kind = MsgKind::user;
  EXPECT_NE(t.stamps(0).stamp, before.stamp);
  EXPECT_NE(t.stamps(0).base, before.base);
  EXPECT_EQ(t.changedSince(seen), 0u);
}

TEST(Transcript, AppendingTextKeepsTheBaseStamp) {
  Transcript<ChatMsg> t = {note("a"), note("b")};
  const auto seen = t.mark();
  const auto before = t.stamps(1);
  t.appendText(1, "cd");
  EXPECT_EQ(std::as_const(t)[1].text, "bcd");
  EXPECT_NE(t.stamps(1).stamp, before.stamp);
  EXPECT_EQ(t.stamps(1).base, before.base);
  EXPECT_EQ(t.changedSince(seen), 1u);
}

TEST(Transcript, RemovalAndCopiesNeverReuseStamps) {
  Transcript<ChatMsg> t = {note("same"), note("size")};
  const auto old = t.stamps(1);
  const auto before = t.mark();
  t.clear();
  t.push_back(note("same"));
  t.push_back(note("diff"));
  EXPECT_NE(t.stamps(1).stamp, old.stamp);
  EXPECT_EQ(t.changedSince(before), 0u);

  const Transcript<ChatMsg> copy = t;
  EXPECT_NE(copy.stamps(0).stamp, t.stamps(0).stamp);
  EXPECT_EQ(copy.changedSince(t.mark()), 0u) << "a copy is another list to a reader";

  const auto seen = t.mark();
  t.pop_back();
  EXPECT_EQ(t.changedSince(seen), 1u);
  t.resize(3);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.changedSince(seen), 1u);
}

}  // namespace
