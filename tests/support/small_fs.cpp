/*
 * Runs a test body in a child process that sees a tmpfs of limited size mounted on a directory,
 * and fills such a file system up. The child enters its own user and mount namespaces, maps its
 * ids, mounts and exits with the body's result, which the parent returns. Changes the body makes
 * to memory stay in the child.
 */
#include "support/small_fs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testsupport {

namespace {

bool writeProc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// 125: no namespaces here.
constexpr int noNamespaces = 125;
// Unlike noNamespaces, this code is passed on to the caller as a result.
constexpr int noMount = 126;

}  // namespace

std::optional<int> onSmallTmpfs(const std::string& dir, size_t bytes,
                                const std::function<int()>& body) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(noNamespaces);
    // The same ids inside as outside, so files made there are the caller's.
    if (!writeProc("/proc/self/setgroups", "deny") ||
        !writeProc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeProc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      ::_exit(noNamespaces);
    // Private propagation keeps the mount below from showing up outside this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(noNamespaces);
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) ::_exit(noMount);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::nullopt;
  // A body ended by a signal is reported as 127.
  if (!WIFEXITED(status)) return 127;
  if (WEXITSTATUS(status) == noNamespaces) return std::nullopt;
  return WEXITSTATUS(status);
}

bool fillUp(const std::string& dir, const std::string& name) {
  const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  char block[4096] = {};
  size_t size = sizeof block;
  // Whole blocks first, then single bytes into what is left of the last.
  while (size > 0) {
    // Each failed write halves the size, 4096 to 2048 and so on to 1 and then 0, which ends the
    // loop. It ends only when writes fail, so the directory must be on a limited file system.
    if (::write(fd, block, size) < 0) size /= 2;
  }
  ::close(fd);
  return true;
}

}  // namespace testsupport
