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

#include "state/atomic_file.h"
#include "state/redact.h"
#include "tools/audit.h"
#include "tools/beneath.h"
#include "tools/destructive.h"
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

// Reads no more than truncOut can show and never blocks: FIFOs, sockets and
// directories are refused, a device yields at most the capped bytes.
ToolResult readTool(const ToolCall& call, const ToolContext& ctx) {
  const std::string& path = call.Path;
  if (hasNul(path)) return {false, errText("open", path, EINVAL)};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {false, errText("open", path, errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return {false, errText("read", path, err)};
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {false, errText("read", path, EISDIR)};
  }
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    ::close(fd);
    return {false, fmt::format("read {}: not a regular file", path)};
  }
  // One byte past the cap tells truncOut that there was more.
  const size_t want = outByteCap + 1;
  std::string data(want, '\0');
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, data.data() + got, want - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;  // a device with nothing to give now
    const int err = errno;
    ::close(fd);
    return {false, errText("read", path, err)};
  }
  ::close(fd);
  data.resize(got);
  return {true, truncOut(data, ctx.apiKey)};
}

// The write lands where the path leads from a descriptor of the working
// folder, resolved there step by step, and replaces the file rather than
// writing into it: a folder swapped for a link half-way cannot lead outside,
// another name of the file (a hard link to a file outside) keeps its
// contents, and a write that fails leaves the old file whole.
ToolResult writeTool(const ToolCall& call, const ToolContext& ctx) {
  const std::string& path = call.Path;
  std::string abs;
  if (!path.empty() && path.front() == '/') {
    abs = cleanPath(path);
  } else {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {false, errText("getwd", "", errno)};
    abs = cleanPath(std::string(cwd) + "/" + path);
  }
  const std::string refusal = fmt::format("refusing to write outside working directory: {}", path);
  if (!pathInTree(abs, ctx.workDir)) return {false, refusal};
  if (hasNul(path)) return {false, errText("open", path, EINVAL)};
  if (path.empty()) return {false, errText("open", path, ENOENT)};

  const std::string root = cleanPath(ctx.workDir);
  const auto rootReal = realPath(root);
  if (!rootReal) return {false, refusal};
  const int rootFd = openDirAs(*rootReal, ctx.workDirId);
  if (rootFd < 0 && errno == ESTALE) return {false, refusal};
  if (rootFd < 0) return {false, errText("open", path, errno)};
  const std::string rel = abs.size() > root.size() ? abs.substr(root.size()) : "";
  const WriteTarget target = resolveBeneath(rootFd, *rootReal, rel);
  ::close(rootFd);
  if (target.escapes) return {false, refusal};
  if (target.dirFd < 0) return {false, errText("open", path, target.err)};

  // An existing file keeps its permission bits; a new one gets 0644 less
  // the umask, as a file created in place would.
  mode_t mode = 0644;
  statefile::ModeRule rule = statefile::ModeRule::lessUmask;
  struct stat st {};
  int err = 0;
  if (::fstatat(target.dirFd, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      err = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
      ::close(target.dirFd);
      return {false, fmt::format("write {}: not a regular file", path)};
    }
    mode = st.st_mode & 07777;
    rule = statefile::ModeRule::exact;
  } else if (errno != ENOENT) {
    err = errno;
  }
  if (err != 0) {
    ::close(target.dirFd);
    return {false, errText("open", path, err)};
  }
  const std::string& content = call.Content;
  err = statefile::replaceFileAt(target.dirFd, target.name, content, mode, rule);
  ::close(target.dirFd);
  if (err != 0) return {false, errText("write", path, err)};
  const auto auditErr = auditLog(ctx.dataDir, "write", path, true, ctx.apiKey);
  return {true, fmt::format("wrote {} bytes to {}", content.size(), path), auditErr.value_or("")};
}

}  // namespace

ToolResult runTool(const ToolCall& call, const ToolContext& ctx, std::stop_token stop) {
  return runTool(call, ctx, shellTimeout, stop);
}

ToolResult runTool(const ToolCall& call, const ToolContext& ctx,
                   std::chrono::milliseconds shellLimit, std::stop_token stop) {
  if (isShellTool(call.Tool)) return runShellTool(call, ctx, shellLimit, stop);
  if (call.Tool == "list") return listTool(call, ctx);
  if (call.Tool == "read") return readTool(call, ctx);
  if (call.Tool == "write") return writeTool(call, ctx);
  return {false, "unknown tool: " + call.Tool};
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
