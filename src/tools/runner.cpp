#include "tools/runner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "state/atomic_file.h"
#include "state/redact.h"
#include "tools/audit.h"
#include "tools/beneath.h"
#include "tools/destructive.h"
#include "tools/diff.h"
#include "tools/file_text.h"
#include "tools/shell.h"

namespace {

constexpr std::string_view truncMark = "\xE2\x80\xA6[truncated]";  // "…[truncated]"

// A command's output beyond this is read and dropped; truncOut would cut it
// anyway.
constexpr size_t shellKeep = outByteCap + 4096;

bool isShellTool(const std::string& tool) {
  return tool.empty() || tool == "bash" || tool == "shell" || tool == "sh";
}

std::string errText(std::string_view op, std::string_view path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

// A path or a command reaches the system as a C string, which ends at the
// first NUL byte: the call would act on a file or run a command that it does
// not name.
bool hasNul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

std::optional<std::string> realPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string s(r);
  std::free(r);
  return s;
}

ToolResult runShellTool(const ToolCall& call, const ToolContext& ctx,
                        std::chrono::milliseconds limit, std::stop_token stop) {
  const std::string& command = call.command();
  // The shell would get only the part before the byte and run that.
  if (hasNul(command)) {
    const auto auditErr = auditLog(ctx.dataDir, "bash", command, false, ctx.apiKey);
    return {false, "sh: the command holds a NUL byte; nothing was run", auditErr.value_or("")};
  }
  auto sandbox = PreparedSandbox::prepare(ctx.sandbox, ctx.workDir, ctx.workDirId, ctx.dataDir);
  if (const auto* err = std::get_if<std::string>(&sandbox)) {
    const auto auditErr = auditLog(ctx.dataDir, "bash", command, false, ctx.apiKey);
    return {false, *err + "; nothing was run", auditErr.value_or("")};
  }
  // Should the command end the program, the witness writes its record.
  AuditWitness witness(ctx.dataDir, "bash", command, ctx.apiKey);
  ShellRun run = runShell(command, limit, shellKeep, stop, &std::get<PreparedSandbox>(sandbox));
  if (run.timedOut) {
    const auto ms = limit.count();
    run.out += ms % 1000 == 0 ? fmt::format("\n[timed out after {}s]", ms / 1000)
                              : fmt::format("\n[timed out after {}ms]", ms);
  }
  const auto auditErr = auditLog(ctx.dataDir, "bash", command, run.ok, ctx.apiKey);
  witness.settle();
  return {run.ok, truncOut(run.out, ctx.apiKey), auditErr.value_or("")};
}

ToolResult listTool(const ToolCall& call, const ToolContext& ctx) {
  const std::string dir = call.Path.empty() ? "." : call.Path;
  if (hasNul(dir)) return {false, errText("open", dir, EINVAL)};
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {false, errText("open", dir, errno)};
  std::vector<std::pair<std::string, bool>> entries;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir =
          ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::string(name), isDir);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return {false, errText("readdirent", dir, err)};
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& [name, isDir] : entries) {
    out += name;
    if (isDir) out += '/';
    out += '\n';
  }
  return {true, truncOut(out, ctx.apiKey)};
}

// Reads all of a regular file, up to `cap` bytes: 0, or the error number
// (EFBIG when the file holds more).
int readAll(int fd, size_t cap, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (out.size() + static_cast<size_t>(n) > cap) return EFBIG;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Opens `name` (beneath `dirFd`, or as a path when `dirFd` is AT_FDCWD)
// for reading without waiting on a FIFO or a device, and keeps it only when
// it is a regular file. The descriptor, or -1 with `errno` set (EINVAL for
// anything but a regular file, ENOENT for a link when `noLinks`).
int openRegular(int dirFd, const std::string& name, bool noLinks) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noLinks ? O_NOFOLLOW : 0);
  const int fd = ::openat(dirFd, name.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP && noLinks) errno = ENOENT;
    return -1;
  }
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  }
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Reads whole lines from `Offset` (line 1 by default) up to `Limit` lines or
// as many as the output caps allow, and tells how to read on. Only a regular
// file is read: a FIFO or a device is refused without waiting on it.
ToolResult readTool(const ToolCall& call, const ToolContext& ctx) {
  const std::string& path = call.Path;
  if (hasNul(path)) return {false, errText("open", path, EINVAL)};
  const int fd = openRegular(AT_FDCWD, path, false);
  if (fd < 0) {
    if (errno == EINVAL) return {false, fmt::format("read {}: not a regular file", path)};
    return {false, errText(errno == EISDIR ? "read" : "open", path, errno)};
  }
  std::string data;
  const int err = readAll(fd, readFileCap, data);
  ::close(fd);
  if (err == EFBIG) {
    return {false, fmt::format("read {}: the file is over {} MiB; read parts of it with a shell "
                               "command such as sed -n",
                               path, readFileCap >> 20)};
  }
  if (err != 0) return {false, errText("read", path, err)};
  if (!looksLikeText(data)) {
    return {true, fmt::format("{}: binary file of {} bytes, not shown", path, data.size())};
  }
  const auto text = readLines(data, path, call.Offset.value_or(1), call.Limit, outByteCap, outLineCap);
  if (!text) {
    return {false, fmt::format("read {}: offset {} is past the end; the file has {} lines", path,
                               *call.Offset, lineCount(data))};
  }
  return {true, maskKeyRuns(*text, ctx.apiKey)};
}

// Where a write lands: a descriptor of the file's folder, reached from the
// working folder step by step, and the file's name in it.
struct WritePlace {
  int dirFd = -1;
  std::string name;
};

// The folder of `path` beneath the working folder, or the result that
// refuses the write: a path outside, or one a link would lead outside.
std::variant<WritePlace, ToolResult> placeForWrite(const std::string& path,
                                                   const ToolContext& ctx) {
  std::string abs;
  if (!path.empty() && path.front() == '/') {
    abs = cleanPath(path);
  } else {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return ToolResult{false, errText("getwd", "", errno)};
    abs = cleanPath(std::string(cwd) + "/" + path);
  }
  const std::string refusal = fmt::format("refusing to write outside working directory: {}", path);
  if (!pathInTree(abs, ctx.workDir)) return ToolResult{false, refusal};
  if (hasNul(path)) return ToolResult{false, errText("open", path, EINVAL)};
  if (path.empty()) return ToolResult{false, errText("open", path, ENOENT)};

  const std::string root = cleanPath(ctx.workDir);
  const auto rootReal = realPath(root);
  if (!rootReal) return ToolResult{false, refusal};
  const int rootFd = openDirAs(*rootReal, ctx.workDirId);
  if (rootFd < 0 && errno == ESTALE) return ToolResult{false, refusal};
  if (rootFd < 0) return ToolResult{false, errText("open", path, errno)};
  const std::string rel = abs.size() > root.size() ? abs.substr(root.size()) : "";
  const WriteTarget target = resolveBeneath(rootFd, *rootReal, rel);
  ::close(rootFd);
  if (target.escapes) return ToolResult{false, refusal};
  if (target.dirFd < 0) return ToolResult{false, errText("open", path, target.err)};
  return WritePlace{target.dirFd, target.name};
}

// Replaces the file of `place` by `after` with the permission bits `mode`,
// audits it under `tool`, and gives the model `done` with the counts of the
// change, the card its diff.
ToolResult replaceAndReport(const WritePlace& place, const ToolCall& call, const ToolContext& ctx,
                            const std::string& after, FileDiff diff, mode_t mode,
                            statefile::ModeRule rule, std::string_view done) {
  const int err = statefile::replaceFileAt(place.dirFd, place.name, after, mode, rule);
  if (err != 0) return {false, errText("write", call.Path, err)};
  const auto auditErr = auditLog(ctx.dataDir, call.Tool, call.Path, true, ctx.apiKey);
  ToolResult result{true, fmt::format("{} (+{} -{})", done, diff.added, diff.removed),
                    auditErr.value_or("")};
  result.diff = std::move(diff.text);
  return result;
}

// The write lands where the path leads from a descriptor of the working
// folder, resolved there step by step, and replaces the file rather than
// writing into it: a folder swapped for a link half-way cannot lead outside,
// another name of the file (a hard link to a file outside) keeps its
// contents, and a write that fails leaves the old file whole.
ToolResult writeTool(const ToolCall& call, const ToolContext& ctx) {
  const std::string& path = call.Path;
  auto placed = placeForWrite(path, ctx);
  if (auto* refused = std::get_if<ToolResult>(&placed)) return std::move(*refused);
  const WritePlace place = std::get<WritePlace>(std::move(placed));

  // An existing file keeps its permission bits; a new one gets 0644 less
  // the umask, as a file created in place would.
  mode_t mode = 0644;
  statefile::ModeRule rule = statefile::ModeRule::lessUmask;
  struct stat st {};
  int err = 0;
  bool existed = false;
  bool beforeRead = false;
  std::string before;
  int64_t beforeSize = 0;
  if (::fstatat(place.dirFd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      err = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
      ::close(place.dirFd);
      return {false, fmt::format("write {}: not a regular file", path)};
    }
    mode = st.st_mode & 07777;
    rule = statefile::ModeRule::exact;
    existed = true;
    // What it held, for the card's diff; a large one, or one that cannot be
    // read, shows only its size.
    if (const int fd = openRegular(place.dirFd, place.name, true); fd >= 0) {
      beforeRead = readAll(fd, diffSizeCap, before) == 0;
      ::close(fd);
    }
    beforeSize = st.st_size;
  } else if (errno != ENOENT) {
    err = errno;
  }
  if (err != 0) {
    ::close(place.dirFd);
    return {false, errText("open", path, err)};
  }
  const std::string& content = call.Content;
  FileDiff diff = !existed || beforeRead ? diffText(before, content, existed)
                                          : sizesDiff(beforeSize, std::ssize(content));
  ToolResult result = replaceAndReport(place, call, ctx, content, std::move(diff), mode, rule,
                                       fmt::format("wrote {} bytes to {}", content.size(), path));
  ::close(place.dirFd);
  return result;
}

// Line numbers (from 1) at the starts of the occurrences of `needle`.
std::vector<int64_t> occurrenceLines(std::string_view text, std::string_view needle) {
  std::vector<int64_t> lines;
  int64_t line = 1;
  size_t counted = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    line += std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                       text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    counted = at;
    lines.push_back(line);
  }
  return lines;
}

// Edit distance of two short texts, for finding the line the model meant.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The line of `text` nearest to the first non-blank line of `old`, as
// " The nearest line is N: …", or "" when `old` has no such line. Lines are
// compared by their first 200 bytes, over the file's first 20,000 lines.
std::string nearestLine(std::string_view text, std::string_view old) {
  constexpr size_t cut = 200;
  constexpr int64_t linesMax = 20000;
  std::string_view want;
  for (size_t pos = 0; pos <= old.size() && want.empty();) {
    const size_t nl = std::min(old.find('\n', pos), old.size());
    want = trimBlanks(old.substr(pos, nl - pos));
    pos = nl + 1;
  }
  if (want.empty()) return "";
  want = want.substr(0, cut);
  int64_t best = 0;
  size_t bestDist = SIZE_MAX;
  std::string_view bestLine;
  int64_t line = 1;
  for (size_t pos = 0; pos < text.size() && line <= linesMax; ++line) {
    const size_t nl = std::min(text.find('\n', pos), text.size());
    const std::string_view here = trimBlanks(text.substr(pos, nl - pos));
    if (!here.empty()) {
      const size_t d = editDistance(want, here.substr(0, cut));
      if (d < bestDist) {
        bestDist = d;
        best = line;
        bestLine = text.substr(pos, nl - pos);
      }
    }
    pos = nl + 1;
  }
  if (best == 0) return "";
  return fmt::format(" The nearest line is {}: {}", best, bestLine.substr(0, cut));
}

std::string lineList(const std::vector<int64_t>& lines) {
  constexpr size_t shown = 10;
  std::string s;
  for (size_t i = 0; i < lines.size() && i < shown; ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(lines[i]);
  }
  if (lines.size() > shown) s += ", …";
  return s;
}

// `text` with `old` replaced by `repl` at every occurrence.
std::string replaceAll(std::string_view text, std::string_view old, std::string_view repl) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(old); at != std::string_view::npos; at = text.find(old, from)) {
    out.append(text.substr(from, at - from)).append(repl);
    from = at + old.size();
  }
  out.append(text.substr(from));
  return out;
}

// Replaces the one occurrence of `Old` in the file by `New` (every one with
// `All`), confined like a write: the same place beneath the working folder,
// a new file then a rename, the permission bits kept. Every refusal says
// what the model can do about it, and changes nothing.
ToolResult editTool(const ToolCall& call, const ToolContext& ctx) {
  const std::string& path = call.Path;
  const auto refuse = [&](std::string_view why) {
    return ToolResult{false, fmt::format("edit {}: {}", path, why)};
  };
  if (call.Old.empty()) return refuse("\"old\" is empty; give the exact text to replace");
  if (call.Old == call.New) return refuse("\"old\" and \"new\" are the same; nothing would change");
  if (call.Old.size() > editTextCap || call.New.size() > editTextCap) {
    return refuse(fmt::format("\"old\" and \"new\" may hold at most {} bytes each; use write for "
                              "a change this large",
                              editTextCap));
  }
  auto placed = placeForWrite(path, ctx);
  if (auto* refused = std::get_if<ToolResult>(&placed)) return std::move(*refused);
  const WritePlace place = std::get<WritePlace>(std::move(placed));
  const auto done = [&](ToolResult r) {
    ::close(place.dirFd);
    return r;
  };

  const int fd = openRegular(place.dirFd, place.name, true);
  if (fd < 0) {
    if (errno == ENOENT) return done(refuse("no such file; create it with write"));
    if (errno == EINVAL) return done(refuse("not a regular file"));
    return done({false, errText("open", path, errno)});
  }
  struct stat st {};
  std::string before;
  int err = ::fstat(fd, &st) == 0 ? readAll(fd, readFileCap, before) : errno;
  ::close(fd);
  if (err == EFBIG) return done(refuse(fmt::format("the file is over {} MiB", readFileCap >> 20)));
  if (err != 0) return done({false, errText("read", path, err)});
  if (!looksLikeText(before)) return done(refuse("a binary file; not edited"));

  const std::vector<int64_t> lines = occurrenceLines(before, call.Old);
  if (lines.empty()) {
    return done(refuse("\"old\" was not found; it must match the file exactly, blanks and line "
                       "breaks included." +
                       nearestLine(before, call.Old)));
  }
  if (lines.size() > 1 && !call.All) {
    return done(refuse(fmt::format("\"old\" occurs {} times (lines {}); give more of the text "
                                   "around it so that it occurs once, or set \"all\":true",
                                   lines.size(), lineList(lines))));
  }
  const std::string after = replaceAll(before, call.Old, call.New);
  const std::string said =
      lines.size() == 1 ? fmt::format("edited {}", path)
                        : fmt::format("edited {} in {} places", path, lines.size());
  return done(replaceAndReport(place, call, ctx, after, diffText(before, after), st.st_mode & 07777,
                               statefile::ModeRule::exact, said));
}

}  // namespace

ToolResult runTool(const ToolCall& call, const ToolContext& ctx, std::stop_token stop) {
  return runTool(call, ctx, shellTimeout, stop);
}

ToolResult runTool(const ToolCall& call, const ToolContext& ctx,
                   std::chrono::milliseconds shellLimit, std::stop_token stop) {
  // A field of the wrong kind (a negative offset, a number for old) runs
  // nothing: the model learns which, and can ask again.
  if (!call.fieldErr.empty()) return {false, fmt::format("{}: {}; nothing was run", call.Tool, call.fieldErr)};
  if (ctx.approval == Approval::readOnly &&
      verdictOf(call, Approval::readOnly) == Verdict::refuse) {
    return {false, std::string(readOnlyRefusal)};
  }
  if (isShellTool(call.Tool)) return runShellTool(call, ctx, shellLimit, stop);
  if (call.Tool == "list") return listTool(call, ctx);
  if (call.Tool == "read") return readTool(call, ctx);
  if (call.Tool == "write") return writeTool(call, ctx);
  if (call.Tool == "edit") return editTool(call, ctx);
  return {false, "unknown tool: " + call.Tool};
}

std::string previewChange(const ToolCall& call) {
  if (call.Tool != "write" && call.Tool != "edit") return "";
  if (hasNul(call.Path)) return errText("open", call.Path, EINVAL);
  std::string before;
  bool existed = false;
  if (const int fd = openRegular(AT_FDCWD, call.Path, false); fd >= 0) {
    const int err = readAll(fd, diffSizeCap, before);
    ::close(fd);
    if (err != 0) return fmt::format("{}: over 1 MiB or unreadable; no diff shown\n", call.Path);
    existed = true;
  }
  if (call.Tool == "write") return diffText(before, call.Content, existed).text;
  if (!existed) return fmt::format("edit {}: no such file; create it with write", call.Path);
  if (call.Old.empty()) return "";
  const std::vector<int64_t> lines = occurrenceLines(before, call.Old);
  if (lines.empty()) return fmt::format("edit {}: \"old\" was not found", call.Path);
  if (lines.size() > 1 && !call.All) {
    return fmt::format("edit {}: \"old\" occurs {} times (lines {})", call.Path, lines.size(),
                       lineList(lines));
  }
  return diffText(before, replaceAll(before, call.Old, call.New)).text;
}

std::string truncOut(std::string_view raw, std::string_view key) {
  // Masked before the cut, so that no piece of the key survives at its edge.
  const std::string masked = maskKeyRuns(raw, key);
  const std::string_view text = masked;
  std::string s;
  if (text.size() > outByteCap) {
    s.assign(text.substr(0, outByteCap));
    s += '\n';
    s += truncMark;
  } else {
    s.assign(text);
  }
  // More than outLineCap pieces: keep the first outLineCap lines and put the
  // marker in place of the rest.
  size_t pos = 0;
  for (size_t lines = 0; lines < outLineCap; ++lines) {
    pos = s.find('\n', pos);
    if (pos == std::string::npos) return s;
    ++pos;
  }
  s.resize(pos);
  s += truncMark;
  return s;
}

// Lexical clean of a slash-separated path: repeated separators, "." and ".."
// are resolved without looking at the file system; "" becomes ".".
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    const size_t j = std::min(p.find('/', i), p.size());
    const std::string_view el = p.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

bool pathInTree(std::string_view path, std::string_view root) {
  const std::string r = cleanPath(root);
  if (r.empty() || r.front() != '/') return false;
  const std::string p = cleanPath(path);
  const std::string prefix = r.back() == '/' ? r : r + "/";
  return p == r || p.starts_with(prefix);
}

std::string firstDestructive(const std::vector<ToolCall>& calls) {
  for (const auto& c : calls) {
    if (!isShellTool(c.Tool)) continue;
    if (isDestructive(c.command())) return c.command();
  }
  return "";
}
