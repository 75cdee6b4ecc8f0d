/*
 * Picks the approval mode and decides for each tool call whether it runs, asks or is refused.
 * configureApproval() gathers the sources and leaves the choice to chooseApproval(). verdictOf()
 * then weighs a call in a fixed order: the destructive check, the read-only list, the mode, and
 * last the earlier "always" answers. firstToAsk() applies the same verdicts to a list of calls.
 * The mode and the set of allowed keys are passed in by the caller; nothing is remembered here.
 */
#include "tools/approval.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "state/config.h"
#include "state/config_text.h"
#include "tools/destructive.h"

namespace {

constexpr const char* approvalEnv = "VELMAR_APPROVAL";

constexpr std::array<Approval, 4> modes = {Approval::destructive, Approval::edits, Approval::all,
                                           Approval::readOnly};

// A call without a tool name is judged as a shell command, so it meets the destructive check
// instead of passing as an unknown tool.
bool isShellTool(const std::string& tool) {
  return tool.empty() || tool == "bash" || tool == "shell" || tool == "sh";
}

bool changesFiles(const std::string& tool) { return tool == "write" || tool == "edit"; }

bool looksOnly(const std::string& tool) { return tool == "read" || tool == "list"; }

constexpr std::array<std::string_view, 9> plainReaders = {"ls",   "cat", "head", "tail", "wc",
                                                          "grep", "rg",  "pwd",  "which"};
constexpr std::array<std::string_view, 9> findActions = {
    "-delete", "-exec", "-execdir", "-ok", "-okdir", "-fprint", "-fprint0", "-fprintf", "-fls"};
constexpr std::array<std::string_view, 4> gitReaders = {"status", "diff", "log", "show"};

bool startsWithAny(const std::string& word, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return word.starts_with(p); });
}

// One simple command of the allow-list, as its words.
bool readOnlySimple(const std::vector<std::string>& words) {
  // An empty stage of a pipeline is not on the list.
  if (words.empty()) return false;
  const std::string& name = words[0];
  const auto rest = [&](auto&& bad) { return std::none_of(words.begin() + 1, words.end(), bad); };
  if (name == "find") {
    return rest([](const std::string& w) {
      return std::find(findActions.begin(), findActions.end(), w) != findActions.end();
    });
  }
  if (name == "rg") return rest([](const std::string& w) { return startsWithAny(w, {"--pre"}); });
  if (name == "git") {
    if (words.size() < 2) return false;
    // The subcommand must be the second word, so `git -C dir status` is not on the list although
    // it only reads.
    if (std::find(gitReaders.begin(), gitReaders.end(), words[1]) == gitReaders.end()) return false;
    // Matching by prefix catches `--output=x` as well as `--output x`. It also turns away
    // `--output-indicator-new`, which costs no more than leaving the list.
    return rest([](const std::string& w) { return startsWithAny(w, {"--output", "--ext-diff"}); });
  }
  // The whole word must match: `/bin/ls` is not `ls`.
  return std::find(plainReaders.begin(), plainReaders.end(), name) != plainReaders.end();
}

}  // namespace

std::string_view approvalName(Approval mode) {
  switch (mode) {
    case Approval::destructive:
      return "destructive";
    case Approval::edits:
      return "edits";
    case Approval::all:
      return "all";
    case Approval::readOnly:
      return "read-only";
  }
  return "destructive";
}

std::optional<Approval> parseApproval(std::string_view name) {
  // Comparing with approvalName() keeps one spelling for both directions. A new mode must be added
  // to `modes` as well, or its name is not recognized. Case counts: "Edits" is unknown.
  for (const Approval m : modes) {
    if (approvalName(m) == name) return m;
  }
  return std::nullopt;
}

std::variant<Approval, std::string> chooseApproval(const ApprovalSources& sources) {
  const std::pair<const std::optional<std::string>*, std::string_view> order[] = {
      {&sources.flag, "--approval"},
      {&sources.env, approvalEnv},
      {&sources.config, "config.json"},
  };
  for (const auto& [value, where] : order) {
    // The first source that is set decides, even when its name is wrong: a mistyped flag gives an
    // error and does not fall back to the environment.
    if (!*value) continue;
    if (const auto m = parseApproval(**value)) return *m;
    return fmt::format(
        "unknown approval mode {:?} in {} (choose destructive, edits, all or read-only)", **value,
        where);
  }
  return Approval::destructive;
}

std::variant<Approval, std::string> configureApproval(const std::string& dataDir,
                                                      const std::optional<std::string>& flag) {
  ApprovalSources sources;
  sources.flag = flag;
  // An empty variable counts as unset; otherwise it would be reported as an unknown mode.
  if (const char* env = std::getenv(approvalEnv); env != nullptr && *env != '\0') sources.env = env;
  if (const auto v = configValue(loadConfig(dataDir), "approval"); v.is_string()) {
    sources.config = v.get<std::string>();
  }
  auto chosen = chooseApproval(sources);
  if (auto* err = std::get_if<std::string>(&chosen)) *err = "velmar: " + *err;
  return chosen;
}

bool readOnlyCommand(std::string_view command) {
  // What the words cannot show: a redirection, a list, a background job, a
  // substitution or a subshell. Quoted or not, they make the command ask.
  if (command.find_first_of("<>;&`()\n\r") != std::string_view::npos) return false;
  if (command.find("$(") != std::string_view::npos) return false;
  std::vector<std::string> words;
  for (const ShellToken& t : readShellWords(command)) {
    if (!t.separator) {
      words.push_back(t.text);
      continue;
    }
    // Each stage is judged when its pipe is reached, and a separator other than a pipe ends the
    // matter at once.
    if (t.text != "|" || !readOnlySimple(words)) return false;
    words.clear();
  }
  // The last stage has no pipe after it. In `cat a | sh`, `cat a` passes at the pipe and `sh`
  // fails here.
  return readOnlySimple(words);
}

Verdict verdictOf(const ToolCall& call, Approval mode, const std::set<std::string>& allowed) {
  if (!call.fieldErr.empty() || looksOnly(call.Tool)) return Verdict::run;
  const bool shell = isShellTool(call.Tool);
  // This stays ahead of the mode switch and the allowed set, either of which could otherwise let a
  // destructive command run.
  if (shell && isDestructive(call.command()))
    return mode == Approval::readOnly ? Verdict::refuse : Verdict::ask;
  if (!shell && !changesFiles(call.Tool)) return Verdict::run;  // fails as an unknown tool
  const bool onList = shell && readOnlyCommand(call.command());
  switch (mode) {
    case Approval::destructive:
      return Verdict::run;
    case Approval::edits:
      if (shell) return Verdict::run;
      break;
    case Approval::all:
      if (onList) return Verdict::run;
      break;
    case Approval::readOnly:
      // The allowed set is not consulted here, so an "always" given under another mode does not
      // carry over into read-only mode.
      return onList ? Verdict::run : Verdict::refuse;
  }
  // What is left is a write or edit in `edits` mode, or in `all` mode one of those or a command
  // off the read-only list.
  return allowed.count(allowKey(call)) ? Verdict::run : Verdict::ask;
}

std::string allowKey(const ToolCall& call) {
  // Every name for the shell shares one key, so an answer given for `sh` also covers the same
  // command under `bash`. For files the tool is part of the key: allowing a write to a path does
  // not allow an edit of it.
  if (isShellTool(call.Tool)) return "bash\n" + call.command();
  return call.Tool + "\n" + call.Path;
}

std::string firstToAsk(const std::vector<ToolCall>& calls, Approval mode,
                       const std::set<std::string>& allowed) {
  for (const auto& call : calls) {
    // Refused calls are passed over just like those that run, since neither needs an answer.
    if (verdictOf(call, mode, allowed) != Verdict::ask) continue;
    return isShellTool(call.Tool) ? call.command() : call.summary();
  }
  return "";
}
