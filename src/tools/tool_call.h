// One action that the model asks for in a reply.
#pragma once

#include <string>

// The capitalised fields are filled from the JSON keys "tool", "cmd",
// "command", "path" and "content".
struct ToolCall {
  std::string Tool;
  std::string Cmd;
  std::string Command;
  std::string Path;
  std::string Content;

  // `Cmd` when it is not empty, else `Command`.
  const std::string& command() const { return Cmd.empty() ? Command : Cmd; }
  // One-line description: "list <path>", "read <path>", "write <path>", or
  // the command for every other tool name.
  std::string summary() const;

  bool operator==(const ToolCall&) const = default;
};
