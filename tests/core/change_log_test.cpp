// Change marks with any number of readers: each is told what changed since
// its own mark, never less.
#include "core/change_log.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/edit_line.h"

namespace {

TEST(ChangeLog, EachReaderIsToldWhatChangedSinceItsOwnMark) {
  ChangeLog log;
  const size_t none = 1000;
  const auto first = log.mark();
  EXPECT_EQ(log.changedSince(first, none), none);
  EXPECT_EQ(log.changedSince(ChangeLog::Mark{}, none), 0u) << "a reader that never looked";
  log.changed(7);
  const auto second = log.mark();
  log.changed(9);
  log.changed(4);
  const auto third = log.mark();
  log.changed(12);
  EXPECT_EQ(log.changedSince(first, none), 4u);
  EXPECT_EQ(log.changedSince(second, none), 4u);
  EXPECT_EQ(log.changedSince(third, none), 12u);
  EXPECT_EQ(log.changedSince(log.mark(), none), none);
}

// A long run of changes further and further on keeps the log short: an old
// mark may be told of an earlier position than changed, never a later one,
// and a recent mark is told exactly.
TEST(ChangeLog, ManyChangesStayCorrectForOldAndNewMarks) {
  ChangeLog log;
  std::vector<ChangeLog::Mark> marks;
  for (size_t at = 0; at < 300; ++at) {
    marks.push_back(log.mark());
    log.changed(at);
  }
  for (size_t k = 0; k < marks.size(); ++k) {
    EXPECT_LE(log.changedSince(marks[k], 1000), k) << "mark " << k;
    if (k >= 250) {
      EXPECT_EQ(log.changedSince(marks[k], 1000), k) << "mark " << k;
    }
  }
}

TEST(ChangeLog, CopiesAreOtherValuesAndMovesHandTheValueOn) {
  ChangeLog log;
  log.changed(3);
  const auto seen = log.mark();
  const ChangeLog copy = log;
  EXPECT_EQ(copy.changedSince(seen, 50), 0u);
  ChangeLog moved = std::move(log);
  EXPECT_EQ(moved.changedSince(seen, 50), 50u);
  EXPECT_EQ(log.changedSince(seen, 50), 0u) << "what stays behind is new";
}

TEST(EditLine, UnchangedStartSinceAMark) {
  EditLine line("hello world");
  const auto seen = line.mark();
  EXPECT_EQ(line.unchangedSince(seen), 11u);
  line += "!";
  EXPECT_EQ(line.unchangedSince(seen), 11u);
  line.erase(5, line.size());
  EXPECT_EQ(line.unchangedSince(seen), 5u);
  line.setCursor(2);
  EXPECT_EQ(line.unchangedSince(seen), 5u) << "a cursor move changes no text";
  line.insert("y");
  EXPECT_EQ(line.unchangedSince(seen), 2u);
  EXPECT_EQ(line, "heyllo");
  const EditLine copy = line;
  EXPECT_EQ(copy.unchangedSince(line.mark()), 0u) << "a copy is another line";
  line = "bye";
  EXPECT_EQ(line.unchangedSince(seen), 0u);
}

}  // namespace
