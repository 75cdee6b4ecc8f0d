/*
 * Checks splitThink and parseSegments against tables of replies and the parts expected from each.
 * The first takes thinking blocks out of a reply; the second cuts text into prose and fenced code.
 * Neither test keeps state between rows, so rows can be added in any order.
 */
#include "tools/reply_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SplitThink, Examples) {
  struct Case {
    const char* name;
    std::string in;
    ThinkSplit want;
  };
  // The expected values are the thinking, the answer and whether a block is still open. Two
  // thinking blocks are joined by a line feed ("a\nb"), while the answer around them closes up
  // ("xy").
  const Case cases[] = {
      {"one block", "<think>plan</think>Answer", {"plan", "Answer", false}},
      {"two blocks of both forms", "<thinking>a</thinking>x<think>b</think>y", {"a\nb", "xy", false}},
      {"still open", "Hi <think>still going", {"still going", "Hi", true}},
      {"mixed tag forms", "<think>a</thinking>b", {"a", "b", false}},
      {"closing tag alone", "</think>x", {"", "</think>x", false}},
      {"other letter case is text", "<THINK>a</THINK>b", {"", "<THINK>a</THINK>b", false}},
      {"across lines, trimmed", "  <think>\n one\n two \n</think>\n\nDone \n", {"one\n two", "Done", false}},
      {"closed then open", "<think>a</think>mid<thinking>b", {"a\nb", "mid", true}},
      {"no thinking", "just text", {"", "just text", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitThink(c.in), c.want) << c.name;
  }
}

TEST(ParseSegments, Examples) {
  using S = Segment;
  struct Case {
    const char* name;
    std::string in;
    std::vector<S> want;
  };
  // With four backticks the first three open the block and the fourth becomes part of the
  // language. Code loses only the line feed before its closing fence, so "  x\n\n" is kept as "
  // x\n". An empty reply still gives one empty segment.
  const Case cases[] = {
      {"prose, closed code, prose",
       "a\n```py\nx=1\n```\nb",
       {S{.text = "a"}, S{.isCode = true, .lang = "py", .text = "x=1"}, S{.text = "b"}}},
      {"open block at the end",
       "a\n```sh\nls",
       {S{.text = "a"}, S{.isCode = true, .open = true, .lang = "sh", .text = "ls"}}},
      {"tool block", "```tool\n{}\n```", {S{.isCode = true, .isTool = true, .lang = "tool", .text = "{}"}}},
      {"Tool is not tool", "```Tool\n{}\n```", {S{.isCode = true, .lang = "Tool", .text = "{}"}}},
      {"lone fence last", "text\n```", {S{.text = "text"}, S{.isCode = true, .open = true}}},
      {"empty reply", "", {S{}}},
      {"indented fence, code kept untrimmed",
       "  ```js\n  x\n\n  ```",
       {S{.isCode = true, .lang = "js", .text = "  x\n"}}},
      {"fence after a no-break space",
       "\u00a0```js\nx\n```",
       {S{.isCode = true, .lang = "js", .text = "x"}}},
      {"four backticks", "````md\nq\n```", {S{.isCode = true, .lang = "`md", .text = "q"}}},
      {"text after closing fence ignored",
       "```\nx\n```ignored\nafter",
       {S{.isCode = true, .text = "x"}, S{.text = "after"}}},
      {"empty lines stay in prose", "a\n\nb", {S{.text = "a\n\nb"}}},
      {"prose of empty lines only", "\n\n", {S{.text = "\n\n"}}},
      {"language trimmed", "``` python \nz\n```", {S{.isCode = true, .lang = "python", .text = "z"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseSegments(c.in), c.want) << c.name;
  }
}

}  // namespace
