#include "tools/destructive.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <iterator>

namespace {

RE2::Options latin1Options() {
  RE2::Options o;
  // Byte-wise, so that bytes that are not valid UTF-8 cannot break up a match.
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

const RE2& destructiveRe() {
  static const RE2 re(
      R"re((?i)(rm\s+-[a-z]*r[a-z]*f|rm\s+-[a-z]*f[a-z]*r|rm\s+(-r\s+-f|-f\s+-r|--recursive\s+--force|--force\s+--recursive)|\bmkfs\b|\bdd\s+.*of=\s*/dev/[sh]d[[:alpha:]]*|>\s*/dev/[sh]d|:\s*\(\s*\)\s*\{[^}]*\|[^}]*&|\bshutdown\b|\breboot\b|chmod\s+(-R\s+)?777\b|curl\s+.*\|.*\b(bash|sh|dash|zsh)\b|wget\s+.*\|.*\b(bash|sh|dash|zsh)\b|mv\s+/\*\s+/dev/null|cat\s+/dev/port))re",
      latin1Options());
  return re;
}

// A redirection onto a disk of a kind the pattern above does not name.
const RE2& diskRedirectRe() {
  static const RE2 re(
      R"re((?i)>\s*/dev/(nvme|x?vd[a-z]|mmcblk|loop[0-9]|md[0-9]|dm-|mapper/|disk/))re",
      latin1Options());
  return re;
}

// Compile the patterns at start rather than on the first step.
[[maybe_unused]] const bool patternsReady = (destructiveRe(), diskRedirectRe(), true);

// Devices that dd may write to without harm.
constexpr std::array<std::string_view, 11> harmlessDevices = {
    "/dev/null",   "/dev/zero",  "/dev/full", "/dev/random", "/dev/urandom", "/dev/stdout",
    "/dev/stderr", "/dev/stdin", "/dev/tty",  "/dev/fd/",    "/dev/pts/"};

// A command named in a quoted word (sh -c '…', eval "…") is read again, this
// deep at most.
constexpr int nestingLimit = 4;

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The word names the program `name`, by itself or by a path.
bool names(const std::string& word, std::string_view name) {
  const size_t slash = word.rfind('/');
  return equalsNoCase(slash == std::string::npos ? word : word.substr(slash + 1), name);
}

// How long an expansion at `s[i]` (a "$") that the reader resolves without
// running anything is, and whether it is a blank ($IFS) or nothing (the
// positional parameters, which `sh -c` leaves empty). 0 when it is neither.
struct Expansion {
  size_t len = 0;
  bool blank = false;
};
Expansion knownExpansion(std::string_view s, size_t i) {
  const std::string_view rest = s.substr(i);
  if (rest.starts_with("${IFS}")) return {6, true};
  if (rest.starts_with("$IFS") && (rest.size() == 4 || !isNameChar(rest[4]))) return {4, true};
  if (rest.size() >= 2 && (rest[1] == '@' || rest[1] == '*' || (rest[1] >= '1' && rest[1] <= '9')))
    return {2, false};
  if (rest.size() >= 4 && rest[1] == '{' && rest[3] == '}' &&
      (rest[2] == '@' || rest[2] == '*' || (rest[2] >= '1' && rest[2] <= '9')))
    return {4, false};
  return {};
}

// The path with "//", "." and ".." collapsed the way the kernel walks it
// (".." at the root stays at the root). Symbolic links are not followed: a
// device is named by its path under /dev.
std::string cleanPath(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    const size_t slash = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, slash - i);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A trailing slash names a folder; keep it so that "/dev/pts/" stays a prefix.
  if (!parts.empty() && path.ends_with('/')) out += '/';
  return out.empty() ? "." : out;
}

class WordReader {
 public:
  explicit WordReader(std::string_view s) : s_(s) {}

  std::vector<ShellToken> read() {
    while (i_ < s_.size()) step();
    endWord();
    return std::move(out_);
  }

 private:
  void step() {
    const char c = s_[i_];
    if (c == ' ' || c == '\t') {
      endWord();
      ++i_;
    } else if (c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')') {
      endWord();
      out_.push_back({std::string(1, c), true});
      ++i_;
    } else if (c == '<' || c == '>') {
      redirection();
    } else if (c == '\'') {
      singleQuoted();
    } else if (c == '"') {
      doubleQuoted();
    } else if (c == '\\') {
      escaped();
    } else if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
      ansiCQuoted();
    } else if (c == '$' && dollar(false)) {
    } else {
      word_ += c;
      inWord_ = true;
      ++i_;
    }
  }

  // ">", ">>", ">&", "2>&1" …: the operator is one token, so "&" in it does
  // not end the command.
  void redirection() {
    endWord();
    size_t j = i_ + 1;
    while (j < s_.size() && (s_[j] == '>' || s_[j] == '&' || s_[j] == '|' || s_[j] == '<')) ++j;
    out_.push_back({std::string(s_.substr(i_, j - i_)), false});
    i_ = j;
  }

  void singleQuoted() {
    const size_t close = s_.find('\'', i_ + 1);
    const size_t end = close == std::string_view::npos ? s_.size() : close;
    word_ += s_.substr(i_ + 1, end - i_ - 1);
    inWord_ = true;
    i_ = end == s_.size() ? end : end + 1;
  }

  // bash's $'…' turns escapes such as \x66 into any byte: kept as written,
  // so that the word counts as one only running the shell can tell.
  void ansiCQuoted() {
    size_t j = i_ + 2;
    while (j < s_.size() && s_[j] != '\'') j += s_[j] == '\\' ? 2 : 1;
    const size_t end = std::min(j + 1, s_.size());
    word_ += s_.substr(i_, end - i_);
    inWord_ = true;
    i_ = end;
  }

  void doubleQuoted() {
    inWord_ = true;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const char c = s_[i_];
      if (c == '\\' && i_ + 1 < s_.size()) {
        const char n = s_[i_ + 1];
        if (n == '\n') {
        } else if (n == '$' || n == '`' || n == '"' || n == '\\') {
          word_ += n;
        } else {
          word_ += c;
          word_ += n;
        }
        i_ += 2;
      } else if (c == '$' && dollar(true)) {
      } else {
        word_ += c;
        ++i_;
      }
    }
    if (i_ < s_.size()) ++i_;
  }

  void escaped() {
    if (i_ + 1 >= s_.size()) {
      ++i_;
      return;
    }
    // A backslash before a line break joins the lines.
    if (s_[i_ + 1] != '\n') {
      word_ += s_[i_ + 1];
      inWord_ = true;
    }
    i_ += 2;
  }

  // Resolves a known expansion at a "$"; false when it is not one.
  bool dollar(bool quoted) {
    const Expansion e = knownExpansion(s_, i_);
    if (e.len == 0) return false;
    i_ += e.len;
    if (!e.blank) return true;
    if (quoted) {
      word_ += ' ';
    } else {
      endWord();
    }
    return true;
  }

  void endWord() {
    if (inWord_) out_.push_back({word_, false});
    word_.clear();
    inWord_ = false;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string word_;
  bool inWord_ = false;
  std::vector<ShellToken> out_;
};

// "{a,b}" or "{1..3}": bash makes several words of one.
bool braceExpansion(const std::string& word) {
  const size_t open = word.find('{');
  if (open == std::string::npos) return false;
  const size_t close = word.find('}', open);
  if (close == std::string::npos) return false;
  const std::string_view inside = std::string_view(word).substr(open + 1, close - open - 1);
  return inside.find(',') != std::string_view::npos || inside.find("..") != std::string_view::npos;
}

// A "${…}", "$name", "$(…)", "`…`", "$'…'" or a brace expansion that the
// reader left as written: what it becomes, and so which options it adds, is
// only known by running it.
bool unknownExpansion(const std::string& word) {
  if (word.find('`') != std::string::npos || braceExpansion(word)) return true;
  for (size_t i = word.find('$'); i != std::string::npos; i = word.find('$', i + 1)) {
    // The reader ends a word at "(", so "$(" leaves the "$" last.
    if (i + 1 == word.size()) return true;
    const char next = word[i + 1];
    if (next == '{' || next == '(' || next == '_' || next == '\'' ||
        std::isalpha(static_cast<unsigned char>(next)) != 0) {
      return true;
    }
  }
  return false;
}

// rm with a recursive flag in any spelling, with or without force (with its
// input from /dev/null, rm removes read-only files unasked too), or with an
// option word that only running the shell can tell.
bool recursiveRemove(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--") break;
    if (unknownExpansion(a)) return true;
    if (a.size() > 2 && a.starts_with("--")) {
      // Long options may be abbreviated to any unambiguous prefix.
      if (std::string_view("recursive").starts_with(std::string_view(a).substr(2))) return true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
      if (a.find_first_of("rR", 1) != std::string::npos) return true;
    }
  }
  return false;
}

// The words of each simple command, as the shell reads them.
std::vector<std::vector<std::string>> simpleCommands(const std::vector<ShellToken>& tokens) {
  std::vector<std::vector<std::string>> out(1);
  for (const auto& t : tokens) {
    if (t.separator) {
      out.emplace_back();
    } else {
      out.back().push_back(t.text);
    }
  }
  return out;
}

// The command that find's -exec runs calls rm, directly or inside a script
// handed to a shell (sh -c '…'), read as deep as the nesting limit.
bool execRemoves(const std::vector<std::string>& command, int depth) {
  if (command.empty()) return false;
  if (names(command[0], "rm")) return true;
  if (depth >= nestingLimit) return false;
  for (const auto& word : command) {
    if (word.find_first_of(" \t\n;&|") == std::string::npos) continue;
    for (const auto& simple : simpleCommands(readShellWords(word))) {
      for (size_t i = 0; i < simple.size(); ++i) {
        const std::vector<std::string> rest(simple.begin() + static_cast<std::ptrdiff_t>(i),
                                            simple.end());
        if (execRemoves(rest, depth + 1)) return true;
      }
    }
  }
  return false;
}

bool findDeletes(const std::vector<std::string>& args, int depth) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (equalsNoCase(args[i], "-delete")) return true;
    const bool runs = equalsNoCase(args[i], "-exec") || equalsNoCase(args[i], "-execdir") ||
                      equalsNoCase(args[i], "-ok") || equalsNoCase(args[i], "-okdir");
    if (!runs) continue;
    size_t end = i + 1;
    while (end < args.size() && args[end] != ";" && args[end] != "+") ++end;
    const std::vector<std::string> command(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                           args.begin() + static_cast<std::ptrdiff_t>(end));
    if (execRemoves(command, depth)) return true;
  }
  return false;
}

// The path names a device other than the harmless ones: "/dev/pts/../sda"
// and "//dev/sda" are the disk itself.
bool namesDevice(const std::string& path) {
  const std::string target = cleanPath(path);
  if (!target.starts_with("/dev/")) return false;
  return std::none_of(harmlessDevices.begin(), harmlessDevices.end(), [&](std::string_view d) {
    return d.back() == '/' ? target.starts_with(d) : target == d;
  });
}

bool ddWritesDevice(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].starts_with("of=")) continue;
    std::string target = args[i].substr(3);
    if (target.empty() && i + 1 < args.size()) target = args[i + 1];
    if (namesDevice(target)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Our own list, beside the pattern: common commands that destroy data, undo
// work or stop the machine, each with the arguments that make it do so. The
// README's safety section names every entry; keep the two in step.

using Args = std::vector<std::string>;

bool always(const Args&) {
  return true;
}

// A short option word ("-fdx") holding `flag`, or one of the long `names`
// (also as "--name=value").
bool hasOption(const Args& args, char flag, std::initializer_list<std::string_view> longNames) {
  for (const auto& a : args) {
    if (a == "--") break;
    if (flag != 0 && a.size() > 1 && a[0] == '-' && a[1] != '-' &&
        a.find(flag, 1) != std::string::npos) {
      return true;
    }
    for (const std::string_view n : longNames) {
      if (a == n || (a.starts_with(n) && a.size() > n.size() && a[n.size()] == '=')) return true;
    }
  }
  return false;
}

bool hasWord(const Args& args, std::initializer_list<std::string_view> words) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return std::find(words.begin(), words.end(), a) != words.end();
  });
}

// git's own options before the subcommand, some of which take a value.
size_t gitSubcommand(const Args& args) {
  size_t i = 0;
  while (i < args.size() && args[i].starts_with('-')) {
    const std::string& a = args[i];
    const bool takesValue = a == "-C" || a == "-c" || a == "--git-dir" || a == "--work-tree" ||
                            a == "--namespace" || a == "--exec-path";
    i += takesValue ? 2 : 1;
  }
  return i;
}

// git reset --hard, clean with force, a forced or deleting push, branch -D,
// stash drop or clear, a forced checkout or one that discards the changes of
// paths, and restore of the working tree: each throws away work that no
// command brings back.
bool gitDiscards(const Args& all) {
  const size_t sub = gitSubcommand(all);
  if (sub >= all.size()) return false;
  const std::string& name = all[sub];
  const Args args(all.begin() + static_cast<std::ptrdiff_t>(sub) + 1, all.end());
  if (name == "reset") return hasOption(args, 0, {"--hard"});
  if (name == "clean") return hasOption(args, 'f', {"--force"});
  if (name == "push") {
    const bool forcedRef = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return a.starts_with('+') || a.starts_with(':');
    });
    return forcedRef ||
           hasOption(args, 'f', {"--force", "--force-with-lease", "--mirror", "--delete", "--prune"}) ||
           hasOption(args, 'd', {});
  }
  if (name == "branch") return hasOption(args, 'D', {});
  if (name == "stash") return hasWord(args, {"drop", "clear"});
  if (name == "checkout") return hasOption(args, 'f', {"--force"}) || hasWord(args, {".", "--"});
  if (name == "restore") {
    return !hasOption(args, 'S', {"--staged"}) || hasOption(args, 'W', {"--worktree"});
  }
  return false;
}

// kill with the process id -1: every process the user may signal.
bool killsEverything(const Args& args) {
  size_t i = 0;
  if (i < args.size() && (args[i] == "-s" || args[i] == "-n" || args[i] == "--signal")) {
    i = 2;
  } else if (i < args.size() && args[i].starts_with('-') && args[i] != "--") {
    i = 1;  // the signal: -9, -KILL, -SIGKILL
  }
  for (; i < args.size(); ++i) {
    if (args[i] == "-1") return true;
  }
  return false;
}

bool systemctlStops(const Args& args) {
  return hasWord(args, {"poweroff", "halt", "reboot", "kexec", "soft-reboot"});
}

bool initStops(const Args& args) {
  return hasWord(args, {"0", "6"});
}

// rsync that removes files on the receiving side or the sending one.
bool rsyncDeletes(const Args& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a.starts_with("--del") || a == "--remove-source-files";
  });
}

// xargs that hands the names it reads to rm: which files go is only known
// when it runs.
bool xargsRemoves(const Args& args) {
  size_t i = 0;
  while (i < args.size() && args[i].starts_with('-') && args[i] != "--") {
    const std::string& a = args[i];
    const bool takesValue = a == "-a" || a == "-d" || a == "-E" || a == "-I" || a == "-L" ||
                            a == "-n" || a == "-P" || a == "-s";
    i += takesValue ? 2 : 1;
  }
  if (i < args.size() && args[i] == "--") ++i;
  return i < args.size() && names(args[i], "rm");
}

// cp, mv or install onto a device: the target is the last name or the
// folder of -t.
bool copiesOntoDevice(const Args& args) {
  std::string target;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-t" || a == "--target-directory") && i + 1 < args.size()) return namesDevice(args[i + 1]);
    if (a.starts_with("--target-directory=")) return namesDevice(a.substr(a.find('=') + 1));
    if (!a.starts_with('-')) target = a;
  }
  return !target.empty() && namesDevice(target);
}

bool teesOntoDevice(const Args& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return namesDevice(a); });
}

bool crontabRemoves(const Args& args) {
  return hasOption(args, 'r', {});
}

struct ListedCommand {
  std::string_view program;
  bool (*asks)(const Args&);
};

constexpr ListedCommand destructiveList[] = {
    // Data on a disk or in a file, gone.
    {"shred", always},
    {"truncate", always},
    {"wipefs", always},
    {"mkswap", always},
    {"mke2fs", always},
    {"blkdiscard", always},
    {"fdisk", always},
    {"sfdisk", always},
    {"cfdisk", always},
    {"gdisk", always},
    {"sgdisk", always},
    {"parted", always},
    {"cp", copiesOntoDevice},
    {"mv", copiesOntoDevice},
    {"install", copiesOntoDevice},
    {"tee", teesOntoDevice},
    {"rsync", rsyncDeletes},
    {"xargs", xargsRemoves},
    {"git", gitDiscards},
    {"crontab", crontabRemoves},
    // The machine, or every process of the user, stopped.
    {"poweroff", always},
    {"halt", always},
    {"systemctl", systemctlStops},
    {"init", initStops},
    {"telinit", initStops},
    {"kill", killsEverything},
};

bool listedDestructive(const std::string& program, const Args& args) {
  return std::any_of(std::begin(destructiveList), std::end(destructiveList),
                     [&](const ListedCommand& c) { return names(program, c.program) && c.asks(args); });
}

// ---------------------------------------------------------------------------

bool destructiveAt(std::string_view command, int depth);

// One simple command: a program and its arguments.
bool destructiveSimple(const std::vector<std::string>& words, int depth) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        words.end());
    if (names(words[i], "rm") && recursiveRemove(rest)) return true;
    if (names(words[i], "find") && findDeletes(rest, depth)) return true;
    if (names(words[i], "dd") && ddWritesDevice(rest)) return true;
    if (listedDestructive(words[i], rest)) return true;
    // A word holding blanks may be run as a command of its own (sh -c,
    // eval, find -exec sh -c).
    if (depth < nestingLimit && words[i].find_first_of(" \t\n;&|") != std::string::npos &&
        destructiveAt(words[i], depth + 1)) {
      return true;
    }
  }
  return false;
}

// ">", ">>", ">|", "<>", ">&": an operator that opens its target for writing.
bool writesTarget(const std::string& token) {
  return !token.empty() && token.find('>') != std::string::npos &&
         token.find_first_not_of("<>&|") == std::string::npos;
}

bool destructiveAt(std::string_view command, int depth) {
  if (RE2::PartialMatch(command, destructiveRe())) return true;
  const auto tokens = readShellWords(command);
  // The command as read, with every writing redirection spelled ">" and its
  // target as a clean path, so that ">| //dev/sda" meets the patterns as
  // "> /dev/sda".
  std::string read;
  bool redirected = false;
  for (const auto& t : tokens) {
    if (!read.empty()) read += ' ';
    const bool writes = !t.separator && writesTarget(t.text);
    read += writes ? ">" : redirected ? cleanPath(t.text) : t.text;
    redirected = writes;
  }
  for (const auto& simple : simpleCommands(tokens)) {
    if (destructiveSimple(simple, depth)) return true;
  }
  return RE2::PartialMatch(read, destructiveRe()) || RE2::PartialMatch(read, diskRedirectRe());
}

}  // namespace

std::vector<ShellToken> readShellWords(std::string_view command) {
  return WordReader(command).read();
}

bool isDestructive(std::string_view command) {
  return destructiveAt(command, 0);
}
