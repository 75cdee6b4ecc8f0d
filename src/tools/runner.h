// Carrying out tool calls: shell runs, listing, reading, writing and editing files,
// the confirmation rule for destructive commands, and the audit log.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/approval.h"
#include "tools/beneath.h"
#include "tools/sandbox.h"
#include "tools/tool_call.h"

// What every tool run is given by the caller, as a value.
struct ToolContext {
  // The working directory when the program started, the tree the file tools
  // stay in; empty if it could not be read (then nothing may be written).
  std::string workDir;
  // Which folder that was: once its name leads elsewhere (the folder moved,
  // or swapped for a link), nothing is written and no confined command runs.
  // Unknown: the name is trusted.
  std::optional<DirId> workDirId;
  // The key the program sends; masked in everything a run gives back or logs.
  std::string apiKey;
  // The program's data folder, where the audit log is kept.
  std::string dataDir;
  // The sandbox shell commands run in.
  Sandbox sandbox;
  // In read-only mode, the calls that change anything are refused here,
  // whoever asked for them to run.
  Approval approval = Approval::destructive;
};

struct ToolResult {
  ToolResult() = default;
  ToolResult(bool ok_, std::string out_, std::string auditErr_ = {})
      : ok(ok_), out(std::move(out_)), auditErr(std::move(auditErr_)) {}

  bool ok = false;
  std::string out;
  // Why the audit record could not be written; empty when it was, or when
  // the tool is not audited.
  std::string auditErr;
  // What a write or an edit changed, for its card (tools/diff.h); the model
  // gets only the counts, in `out`.
  std::string diff;
  bool operator==(const ToolResult&) const = default;
};

// How long a shell command may run before its whole process group is killed.
inline constexpr std::chrono::milliseconds shellTimeout{30000};
// Output caps of truncOut.
inline constexpr size_t outByteCap = 4000;
inline constexpr size_t outLineCap = 200;
// The largest file the read and edit tools take in whole.
inline constexpr size_t readFileCap = size_t{64} << 20;
// The most text an edit's "old" or "new" may hold.
inline constexpr size_t editTextCap = size_t{1} << 20;

// Runs one call. Asks nothing: the caller has already confirmed it. A stop
// kills a running shell command's whole process group.
ToolResult runTool(const ToolCall& call, const ToolContext& ctx, std::stop_token stop = {});
// The same with another shell time-out; the time-out note names that limit.
ToolResult runTool(const ToolCall& call, const ToolContext& ctx,
                   std::chrono::milliseconds shellLimit, std::stop_token stop = {});

// What a yes would change: the diff of a write or an edit, computed without
// writing anything, or what the call would answer when it cannot apply
// (the text the model would get). Empty for other tools.
std::string previewChange(const ToolCall& call);

// Caps a tool's output at 4000 bytes and then at 200 lines, each with a
// "…[truncated]" marker, after masking the API key `key` in it (whole or in
// pieces of 12 characters or more).
std::string truncOut(std::string_view text, std::string_view key);

// Lexical clean of a slash-separated path: repeated separators, "." and ".."
// are resolved without looking at the file system; "" becomes ".".
std::string cleanPath(std::string_view p);

// Whether `path` lies at or below `root`, compared lexically after cleaning
// both; a root that is not absolute contains nothing.
bool pathInTree(std::string_view path, std::string_view root);

// The command of the first shell call that needs the user's confirmation,
// or "" when none does.
std::string firstDestructive(const std::vector<ToolCall>& calls);

// Appends one record to audit.log in the data folder `dataDir`. A record that
// cannot be written leaves no part of itself behind and gives the reason; the
// tool's own result is not affected. The API key `key` is masked in `arg`.
std::optional<std::string> auditLog(const std::string& dataDir, std::string_view tool,
                                    std::string_view arg, bool ok, std::string_view key);
