/*
 * Builds one message in two steps: projectFolders walks up from the working folder to find which
 * folders count, and readProjectNotes takes one candidate file from the data folder and then one
 * from each of them. Each file goes through readNotesFile, which may refuse or cut it, and then
 * through key masking and plainText before it joins the body. The size of the body so far sets how
 * much the next file may bring, so outer files use up the limit before nearer ones. A refused file
 * leaves a line in the problems and does not stop the others.
 */
#include "state/project_notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "state/redact.h"
#include "text/utf8.h"

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a dangling link counts as existing, and a ".git" may be a
  // file as well as a folder.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string parentOf(const std::string& dir) {
  const size_t slash = dir.find_last_of('/');
  // Both "/home" and a name without a slash give "/", so a walk upwards always ends there.
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

std::string join(const std::string& dir, const char* name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + name;
}

// Whether `path` lies in `dir` (or is it), both without links.
bool inside(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  // The slash test keeps "/a/proj2" from passing as inside "/a/proj".
  return path == dir || (path.starts_with(dir) && path[dir.size()] == '/');
}

std::optional<std::string> realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// One file's text, or why it is skipped. `absent` when there is none.
struct FileText {
  bool absent = false;
  std::string text;
  std::string problem;
  bool cut = false;  // more was there than `room` allowed
};

FileText skipped(std::string why) {
  FileText f;
  f.problem = std::move(why);
  return f;
}

// Reads at most `room` bytes of `path`, which may be a link only into `home`
// (the folder its links must stay in).
FileText readNotesFile(const std::string& path, const std::string& home, size_t room) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    FileText none;
    none.absent = true;
    return none;
  }
  if (S_ISLNK(st.st_mode)) {
    // Both sides are resolved because `home` may itself be reached through a link. A dangling link
    // has no target and is skipped too.
    const auto target = realPath(path);
    const auto base = realPath(home);
    if (!target || !base || !inside(*target, *base)) return skipped("a link out of the project");
  }
  // Not blocking: a FIFO must not hold the start until someone writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return skipped("it cannot be read");
  FileText out;
  // Checks the file actually opened, since the path may have changed after the lstat and a link's
  // target was not looked at there.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return skipped("not a regular file");
  }
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.text.append(buf, static_cast<size_t>(n));
    // Only a byte beyond `room` marks a cut, so a file of exactly `room` bytes is whole.
    if (out.text.size() > room) {
      out.cut = true;
      break;
    }
  }
  ::close(fd);
  if (out.cut) {
    // Steps back to the start of a character: with `room` 10 and a three-byte character at 9 to
    // 11, `at` goes from 10 to 9. Half a character would make the check below refuse the whole
    // file.
    size_t at = room;
    while (at > 0 && (static_cast<unsigned char>(out.text[at]) & 0xC0) == 0x80) --at;
    out.text.resize(at);
  }
  if (utf8::validUTF8(out.text) != out.text) return skipped("not UTF-8 text");
  return out;
}

// Controls but tabs and line breaks in caret form, C1 controls as U+FFFD.
std::string plainText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decodeRune(s, i);
    if (r.cp == '\t' || r.cp == '\n') {
      out += static_cast<char>(r.cp);
    } else if (r.cp < 0x20 || r.cp == 0x7f) {
      out += '^';
      // ESC, 0x1B, plus 0x40 is "[", giving "^["; DEL becomes "^?".
      out += static_cast<char>(r.cp == 0x7f ? '?' : r.cp + 0x40);
    } else if (r.cp >= 0x80 && r.cp < 0xa0) {
      utf8::appendRune(out, utf8::replacementChar);
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

}  // namespace

std::vector<std::string> projectFolders(const std::string& workDir) {
  if (workDir.empty()) return {};
  std::string root;
  for (std::string dir = workDir;; dir = parentOf(dir)) {
    if (exists(join(dir, ".git"))) {
      root = dir;
      break;
    }
    if (dir == "/") break;
  }
  if (root.empty()) return {workDir};
  std::vector<std::string> folders;
  for (std::string dir = workDir;; dir = parentOf(dir)) {
    folders.insert(folders.begin(), dir);
    if (dir == root || dir == "/") break;
  }
  return folders;
}

ProjectNotes readProjectNotes(const std::string& workDir, const std::string& dataDir,
                              const std::string& apiKey) {
  const std::vector<std::string> folders = projectFolders(workDir);
  // Each file with the folder its links must stay in.
  std::vector<std::pair<std::string, std::string>> candidates;
  if (!dataDir.empty()) candidates.emplace_back(join(dataDir, projectNotesName), dataDir);
  // With an empty `workDir` there are no folders, so front() is not reached.
  for (const std::string& dir : folders)
    candidates.emplace_back(join(dir, projectNotesName), folders.front());

  ProjectNotes notes;
  std::string body;
  bool full = false;
  for (const auto& [path, home] : candidates) {
    if (full) {
      if (exists(path)) notes.problems.push_back(fmt::format("`{}` left out: past 32 KiB", path));
      continue;
    }
    // Headings count towards the limit, and caret form can lengthen a text, so the body may
    // already be past it; the test keeps the subtraction from wrapping. A body of 32000 bytes
    // leaves 768.
    const size_t room = body.size() < projectNotesLimit ? projectNotesLimit - body.size() : 0;
    const FileText file = readNotesFile(path, home, room);
    if (file.absent) continue;
    if (!file.problem.empty()) {
      notes.problems.push_back(fmt::format("`{}` skipped: {}", path, file.problem));
      continue;
    }
    notes.files.push_back(path);
    body += fmt::format("\n\n## {}\n\n", path);
    body += plainText(maskKeyRuns(file.text, apiKey));
    if (file.cut) {
      full = true;
      notes.problems.push_back(fmt::format("`{}` cut: the instructions stop at 32 KiB", path));
      body += "\n\n[cut here: the project instructions stop at 32 KiB]";
    }
  }
  if (!notes.files.empty())
    notes.message =
        "Project instructions from AGENTS.md files, the outermost first (a file named later, "
        "nearer the working folder, takes precedence):" +
        body;
  return notes;
}
