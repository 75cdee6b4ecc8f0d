// Which calls ask, run or are refused in each approval mode, and the
// read-only commands judged on the shell's words.
#include "tools/approval.h"

#include <gtest/gtest.h>

namespace {

// A command counts as read-only only if all of it does: `cat a.txt | grep x | wc -l` passes, but
// `ls | sh` fails on its second stage. A redirection, substitution, subshell, assignment or `&` is
// enough to fail an otherwise harmless `ls` or `cat`, and so is empty input.
TEST(ReadOnlyCommand, Table) {
  struct Case {
    const char* command;
    bool readOnly;
  };
  const Case cases[] = {
      {"ls -la", true},
      {"cat a.txt | grep x | wc -l", true},
      {"head -n 5 a", true},
      {"tail a", true},
      {"rg -n foo src", true},
      {"find . -name '*.c'", true},
      {"git status", true},
      {"git log --oneline -5", true},
      {"git diff HEAD~1", true},
      {"pwd", true},
      {"which sh", true},
      {"'l''s' src", true},  // the shell's words
      {"touch x", false},
      {"ls > listing.txt", false},
      {"cat a 2>/dev/null", false},
      {"ls; rm x", false},
      {"ls && touch x", false},
      {"ls | sh", false},
      {"ls | xargs rm", false},
      {"cat $(echo a)", false},
      {"cat `echo a`", false},
      {"(ls)", false},
      {"ls &", false},
      {"find . -delete", false},
      {"find . -exec rm {} ;", false},
      {"find . -fprint out", false},
      {"rg --pre ./run x", false},
      {"git commit -m x", false},
      {"git diff --output=patch", false},
      {"git", false},
      {"X=1 ls", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(readOnlyCommand(c.command), c.readOnly) << c.command;
}

TEST(Verdict, EachModeAndTool) {
  const ToolCall read{.Tool = "read", .Path = "a"};
  const ToolCall list{.Tool = "list"};
  const ToolCall write{.Tool = "write", .Path = "a", .Content = "x"};
  const ToolCall edit{.Tool = "edit", .Path = "a", .Old = "x", .New = "y"};
  const ToolCall ls{.Tool = "bash", .Cmd = "ls"};
  const ToolCall touch{.Tool = "bash", .Cmd = "touch x"};
  const ToolCall rm{.Tool = "bash", .Cmd = "rm -rf build"};
  using enum Verdict;
  struct Case {
    Approval mode;
    // Verdicts are matched by position, so this order and the order of the calls in the loop below
    // must change together.
    std::vector<Verdict> want;  // read, list, write, edit, ls, touch, rm
  };
  // Each of the first three modes asks about everything the one before it does, and more: `rm`,
  // then also write and edit, then also `touch`. The last mode never asks; what the others may
  // question, it refuses.
  const Case cases[] = {
      {Approval::destructive, {run, run, run, run, run, run, ask}},
      {Approval::edits, {run, run, ask, ask, run, run, ask}},
      {Approval::all, {run, run, ask, ask, run, ask, ask}},
      {Approval::readOnly, {run, run, refuse, refuse, run, refuse, refuse}},
  };
  for (const auto& c : cases) {
    std::vector<Verdict> got;
    for (const auto* call : {&read, &list, &write, &edit, &ls, &touch, &rm})
      got.push_back(verdictOf(*call, c.mode));
    EXPECT_EQ(got, c.want) << approvalName(c.mode);
  }
  // "Always" covers the same tool on the same path, or the same command,
  // and never a destructive command.
  const std::set<std::string> allowed{allowKey(write), allowKey(touch), allowKey(rm)};
  EXPECT_EQ(verdictOf(write, Approval::all, allowed), run);
  EXPECT_EQ(verdictOf(ToolCall{.Tool = "write", .Path = "b"}, Approval::all, allowed), ask);
  // The path matches the allowed write, but the tool differs, so the key does not cover it.
  EXPECT_EQ(verdictOf(edit, Approval::all, allowed), ask);
  EXPECT_EQ(verdictOf(touch, Approval::all, allowed), run);
  // The key for `rm` is in the set, yet the call still asks: being destructive outweighs the
  // allowance.
  EXPECT_EQ(verdictOf(rm, Approval::all, allowed), ask);
  // `read` and `ls` run unasked in this mode, so the write is the first call described, and
  // `touch` after it is not reported.
  EXPECT_EQ(firstToAsk({read, ls, write, touch}, Approval::all, {}), "write a");
  EXPECT_EQ(firstToAsk({read, ls, touch}, Approval::all, {}), "touch x");
  // An empty string means that no call in the batch needs asking.
  EXPECT_EQ(firstToAsk({read, write}, Approval::destructive, {}), "");
}

TEST(ChooseApproval, SourcesInOrder) {
  // With no source set, the mode falls back to `destructive`; the next checks show env beating
  // config, and flag beating env.
  EXPECT_EQ(std::get<Approval>(chooseApproval({})), Approval::destructive);
  EXPECT_EQ(std::get<Approval>(chooseApproval({.env = "all", .config = "edits"})), Approval::all);
  EXPECT_EQ(std::get<Approval>(chooseApproval({.flag = "read-only", .env = "all"})),
            Approval::readOnly);
  // An unknown name gives the string alternative instead of the default mode, and `std::get`
  // throws if the variant holds the other one.
  EXPECT_EQ(std::get<std::string>(chooseApproval({.config = "never"})),
            "unknown approval mode \"never\" in config.json (choose destructive, edits, all or "
            "read-only)");
}

}  // namespace
