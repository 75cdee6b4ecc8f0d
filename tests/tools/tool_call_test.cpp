/*
 * Checks that summary() gives the name and path for lowercase list, read and write, and otherwise
 * the command, Cmd before Command; "List" counts as another name.
 */
#include <gtest/gtest.h>

#include "tools/tool_call.h"

TEST(ToolCall, SummaryByTool) {
  struct Case {
    ToolCall call;
    std::string want;
  };
  const Case cases[] = {
      {{"list", "", "", "src", ""}, "list src"},
      {{"list", "", "", "", ""}, "list "},
      {{"read", "", "", "a b.txt", ""}, "read a b.txt"},
      {{"write", "ls", "", "x", "body"}, "write x"},
      {{"bash", "ls -la", "pwd", "", ""}, "ls -la"},
      {{"bash", "", "pwd", "", ""}, "pwd"},
      {{"List", "ls", "", "src", ""}, "ls"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call.summary(), c.want) << c.call.Tool;
}
