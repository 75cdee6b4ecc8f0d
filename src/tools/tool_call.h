// One action that the model asks for in a reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The capitalised fields are filled from the JSON keys "tool", "cmd",
// "command", "path" and "content", and for the file tools "offset", "limit"
// (read), "old", "new" and "all" (edit).
struct ToolCall {
  std::string Tool{};
  std::string Cmd{};
  std::string Command{};
  std::string Path{};
  std::string Content{};
  // read: the first line (from 1) and how many lines; unset for the
  // defaults (line 1, as many as fit).
  std::optional<int64_t> Offset{};
  std::optional<int64_t> Limit{};
  // edit: the exact text to replace, its replacement, and whether every
  // occurrence is replaced rather than the only one.
  std::string Old{};
  std::string New{};
  bool All = false;
  // What was wrong with one of the fields above (a negative offset, a
  // number where text belongs): the call runs nothing and the model is told.
  std::string fieldErr{};

  // `Cmd` when it is not empty, else `Command`.
  const std::string& command() const { return Cmd.empty() ? Command : Cmd; }
  // One-line description: "list <path>", "read <path>", "write <path>",
  // "edit <path>", or the command for every other tool name.
  std::string summary() const;

  bool operator==(const ToolCall&) const = default;
};
