/*
 * Labels a call by its tool name and target.
 */
#include "tools/tool_call.h"

std::string ToolCall::summary() const {
  if (Tool == "list") return "list " + Path;
  if (Tool == "read") return "read " + Path;
  if (Tool == "write") return "write " + Path;
  if (Tool == "edit") return "edit " + Path;
  // "Read" also lands here, as the comparisons are case-sensitive.
  return command();
}
