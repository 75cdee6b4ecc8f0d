/*
 * Turns a path relative to a root folder into an open descriptor of the folder that holds its last
 * element, plus that element's name. resolveBeneath splits off the last name, has openDir open the
 * rest, and starts again with a rewritten path when the name is a symbolic link. openDir asks the
 * kernel first or goes straight to the element-by-element walk; both start from the root's
 * descriptor and report through Opened. dirIdOf and openDirAs serve to check that a name still
 * leads to the same folder.
 */
#include "tools/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <optional>
#include <vector>

#include "tools/runner.h"

namespace {

// As many symbolic links as the kernel follows in one path.
constexpr int maxLinks = 40;

// Either fd is open and belongs to the receiver, or it is -1 and the reason is in escapes or,
// failing that, in err.
struct Opened {
  int fd = -1;
  bool escapes = false;
  int err = 0;
};

// The elements of a path, without empty ones and ".", keeping "..".
std::deque<std::string> components(std::string_view p) {
  std::deque<std::string> out;
  size_t i = 0;
  // The bound includes p.size(): the last element ends there, and i then becomes size + 1, which
  // ends the loop.
  while (i <= p.size()) {
    const size_t j = std::min(p.find('/', i), p.size());
    const std::string_view el = p.substr(i, j - i);
    if (!el.empty() && el != ".") out.emplace_back(el);
    i = j + 1;
  }
  return out;
}

std::string join(const std::deque<std::string>& parts, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out;
}

// An empty name reads the link that dirFd itself is open on.
std::optional<std::string> readLink(int dirFd, const char* name) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(dirFd, name, buf, sizeof buf);
  // A completely filled buffer may hold a cut-off target, so it counts as a failure.
  if (n < 0 || n == static_cast<ssize_t>(sizeof buf)) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// An absolute link target as a path relative to the root, when it names a
// place inside it.
std::optional<std::string> insideRoot(const std::string& target, const std::string& rootPath) {
  if (!pathInTree(target, rootPath)) return std::nullopt;
  const std::string t = cleanPath(target), r = cleanPath(rootPath);
  if (t.size() <= r.size()) return std::string(".");
  // With root "/w", "/w/a/b" gives "a/b"; a root of "/" already ends in the slash, so no extra
  // character is skipped.
  return t.substr(r.back() == '/' ? r.size() : r.size() + 1);
}

Opened openDirKernel(int rootFd, const std::string& rel) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* path = rel.empty() ? "." : rel.c_str();
  // EAGAIN: a rename elsewhere raced the lookup, and the kernel would rather
  // fail than guess.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, path, &how, sizeof how));
    if (fd >= 0) return {fd};
    if (errno != EAGAIN && errno != EINTR) break;
  }
  // EXDEV is how RESOLVE_BENEATH reports a path that would leave the root.
  if (errno == EXDEV) return {-1, true};
  return {-1, false, errno};
}

// One element at a time, each opened from the folder before it without
// following links; a link is read and its target walked in its place, and
// ".." goes back along the folders already opened, never above the root.
Opened openDirWalk(int rootFd, const std::string& rootPath, const std::string& rel) {
  std::vector<int> held;
  auto give = [&](Opened r) {
    for (const int fd : held) ::close(fd);
    return r;
  };
  // A descriptor of its own for the root, so that closing everything in held leaves the caller's
  // rootFd open.
  held.push_back(::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (held.back() < 0) {
    held.pop_back();
    return give({-1, false, errno});
  }
  std::deque<std::string> parts = components(rel);
  int links = 0;
  while (!parts.empty()) {
    const std::string p = std::move(parts.front());
    parts.pop_front();
    if (p == "..") {
      if (held.size() == 1) return give({-1, true});
      ::close(held.back());
      held.pop_back();
      continue;
    }
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the type check and the
    // reading of the target below concern the same object.
    const int fd = ::openat(held.back(), p.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return give({-1, false, errno});
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return give({-1, false, err});
    }
    if (S_ISLNK(st.st_mode)) {
      const auto target = readLink(fd, "");
      ::close(fd);
      if (!target || target->empty()) return give({-1, false, ENOENT});
      if (++links > maxLinks) return give({-1, false, ELOOP});
      std::deque<std::string> spliced;
      if (target->front() == '/') {
        const auto rel2 = insideRoot(*target, rootPath);
        if (!rel2) return give({-1, true});
        // An absolute target starts from the root again, so only the root stays held.
        while (held.size() > 1) {
          ::close(held.back());
          held.pop_back();
        }
        spliced = components(*rel2);
      } else {
        spliced = components(*target);
      }
      // The target goes before what is left: at "l" in "l/c", with l pointing to "../x", the walk
      // continues with "../x/c".
      parts.insert(parts.begin(), spliced.begin(), spliced.end());
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(fd);
      return give({-1, false, ENOTDIR});
    }
    held.push_back(fd);
  }
  const int fd = held.back();
  // Taken out of held first, or give would close the descriptor being returned.
  held.pop_back();
  give({});
  return {fd};
}

Opened openDir(int rootFd, const std::string& rootPath, const std::string& rel, Resolver how) {
  if (how == Resolver::kernel) {
    const Opened r = openDirKernel(rootFd, rel);
    // The kernel refuses every absolute link; the walk follows those that
    // point inside, and refuses the rest alike.
    if (r.fd >= 0 || (!r.escapes && r.err != ENOSYS)) return r;
  }
  return openDirWalk(rootFd, rootPath, rel);
}

}  // namespace

std::optional<DirId> dirIdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

int openDirAs(const std::string& path, const std::optional<DirId>& id) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || !id) return fd;
  struct stat st {};
  // Checked on the open descriptor, so a swap of the name after the open changes nothing.
  if (::fstat(fd, &st) == 0 && DirId{st.st_dev, st.st_ino} == *id) return fd;
  ::close(fd);
  errno = ESTALE;
  return -1;
}

WriteTarget resolveBeneath(int rootFd, const std::string& rootPath, std::string_view rel,
                           Resolver how) {
  std::string path(rel);
  for (int links = 0; links <= maxLinks; ++links) {
    const std::deque<std::string> parts = components(path);
    // The path must end in a name: "", "." and "a/.." stand for folders.
    if (parts.empty() || parts.back() == "..") return {-1, "", false, EISDIR};
    const std::string parent = join(parts, parts.size() - 1);
    const Opened dir = openDir(rootFd, rootPath, parent, how);
    if (dir.fd < 0) return {-1, "", dir.escapes, dir.err};
    const std::string& name = parts.back();
    struct stat st {};
    // A name that cannot be examined, such as one that does not exist yet, is returned as a target
    // too.
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      return {dir.fd, name};
    }
    const auto target = readLink(dir.fd, name.c_str());
    ::close(dir.fd);
    if (!target || target->empty()) return {-1, "", false, ENOENT};
    if (target->front() == '/') {
      const auto inside = insideRoot(*target, rootPath);
      if (!inside) return {-1, "", true};
      path = *inside;
    } else {
      // A relative target counts from the link's own folder: "a/l" pointing to "../b" becomes
      // "a/../b", resolved from the root in the next round.
      path = parent.empty() ? *target : parent + "/" + *target;
    }
  }
  return {-1, "", false, ELOOP};
}
