// How much the agent may do unasked: the approval mode, which calls of a
// step ask first, which are refused, and the read-only commands that never
// ask.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/tool_call.h"

enum class Approval : uint8_t {
  destructive,  // only destructive commands ask (the default)
  edits,        // writes and edits ask as well, showing their diff
  all,          // every call asks but reads, lists and read-only commands
  readOnly,     // writes, edits and other commands are refused unasked
};

inline constexpr std::string_view readOnlyRefusal = "refused: read-only mode";

std::string_view approvalName(Approval mode);
std::optional<Approval> parseApproval(std::string_view name);

// Where the mode is chosen, strongest first: --approval, VELMAR_APPROVAL,
// the "approval" member of config.json; none of them means destructive. An
// unknown name in any of them is an error naming its source.
struct ApprovalSources {
  std::optional<std::string> flag{};
  std::optional<std::string> env{};
  std::optional<std::string> config{};  // only when the member is a string
};
std::variant<Approval, std::string> chooseApproval(const ApprovalSources& sources);
// The same, reading the environment and config.json in `dataDir`.
std::variant<Approval, std::string> configureApproval(const std::string& dataDir,
                                                      const std::optional<std::string>& flag);

// Whether `command` only looks: every simple command of it is ls, cat,
// head, tail, wc, grep, rg (without --pre), find (without -delete, -exec,
// -fprint and their kin), git status, diff, log or show (without --output),
// pwd or which, judged on the words as the shell reads them, joined by
// pipes alone. A redirection, a ";", "&", a substitution or a subshell
// makes it a command that does more.
bool readOnlyCommand(std::string_view command);

enum class Verdict : uint8_t { run, ask, refuse };

// What `mode` makes of `call`: destructive commands always ask (in
// read-only mode they are refused); `allowed` holds the calls answered
// "always" (by `allowKey`), which run without asking unless destructive.
Verdict verdictOf(const ToolCall& call, Approval mode, const std::set<std::string>& allowed = {});

// The key by which an "always" answer covers later calls: the same tool on
// the same path for writes and edits, the same command for the shell.
std::string allowKey(const ToolCall& call);

// What the box names for the first call of `calls` that asks (its command,
// or its summary for a file tool); "" when none asks.
std::string firstToAsk(const std::vector<ToolCall>& calls, Approval mode,
                       const std::set<std::string>& allowed);
