#include "state/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace statefile {

namespace {

// State files are a few hundred bytes; anything near this is not ours.
constexpr off_t maxStateFile = 16 << 20;

// 0, or the error number of the failed write.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Makes the rename itself durable; best effort, as some file systems refuse
// to fsync a directory.
void syncDir(int dirFd) {
  int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Temporary names: the hidden prefix, then this many of these characters.
constexpr char tempChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t tempSuffix = 8;

// FNV-1a, 64 bits: a stable digest of a name, the same in every run.
uint64_t nameDigest(std::string_view name) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// How earlier versions named their temporary files, the whole name inside:
// their leftovers are still cleared.
std::string legacyTempPrefix(const std::string& name) {
  return "." + name + ".tmp.";
}

bool isTempName(std::string_view entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + tempSuffix || !entry.starts_with(prefix)) return false;
  return entry.substr(prefix.size()).find_first_not_of(tempChars) == std::string_view::npos;
}

// A hidden name beside `name` that no other writer uses.
std::string tempName(const std::string& name) {
  unsigned char r[tempSuffix];
  if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return {};
  std::string tmp = tempPrefix(name);
  for (unsigned char b : r) tmp += tempChars[b % (sizeof tempChars - 1)];
  return tmp;
}

// Removes what saves of `name` in `dirFd` left behind when a crash cut them
// short (also under the names earlier versions used).
void removeLeftovers(int dirFd, const std::string& name) {
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  const std::string prefix = tempPrefix(name);
  const std::string legacy = legacyTempPrefix(name);
  while (const dirent* e = ::readdir(d))
    if (isTempName(e->d_name, prefix) || isTempName(e->d_name, legacy))
      ::unlinkat(dirFd, e->d_name, 0);
  ::closedir(d);
}

// A file for the new contents of `name`. Made without a name where the file
// system can (O_TMPFILE), so a crash while it is written leaves nothing
// behind; `tmp` stays empty then, and linkTemp names it once it is whole.
// Elsewhere a hidden temporary name beside `name`, created and opened.
int createTemp(int dirFd, const std::string& name, mode_t mode, std::string& tmp) {
  tmp.clear();
  const int unnamed = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (unnamed >= 0) return unnamed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = tempName(name);
    if (tmp.empty()) return -1;
    const int fd = ::openat(dirFd, tmp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives the unnamed file `fd` a hidden temporary name beside `name`, for the
// rename that puts it in place (a name cannot be replaced by a link). 0, or
// the error number.
int linkTemp(int fd, int dirFd, const std::string& name, std::string& tmp) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = tempName(name);
    if (tmp.empty()) return EIO;
    // Without /proc, linking a descriptor needs a privilege most users lack.
    if (::linkat(AT_FDCWD, self.c_str(), dirFd, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT && ::linkat(fd, "", dirFd, tmp.c_str(), AT_EMPTY_PATH) == 0))
      return 0;
    if (errno != EEXIST) {
      const int err = errno;
      tmp.clear();
      return err;
    }
  }
  tmp.clear();
  return EEXIST;
}

}  // namespace

std::string tempPrefix(const std::string& name) {
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx",
                static_cast<unsigned long long>(nameDigest(name)));
  return std::string(".") + digest + ".tmp.";
}

FileRead readStateFile(const std::string& path) {
  FileRead read;
  const auto fail = [&read](int fd, std::string why) {
    if (fd >= 0) ::close(fd);
    read.error = std::move(why);
    return read;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    read.absent = true;
    return read;
  }
  if (fd < 0) return fail(fd, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(fd, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(fd, "not a regular file");
  const std::string tooLarge = fmt::format("larger than {} MiB", maxStateFile >> 20);
  if (st.st_size > maxStateFile) return fail(fd, tooLarge);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fd, std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (static_cast<off_t>(out.size()) > maxStateFile) return fail(fd, tooLarge);
  }
  ::close(fd);
  read.text = std::move(out);
  return read;
}

std::optional<std::string> readFile(const std::string& path) {
  return readStateFile(path).text;
}

SaveResult writeFileAtomic(const std::string& path, std::string_view data) {
  std::string dir, base;
  if (auto slash = path.rfind('/'); slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  if (base.empty()) return {.path = path, .error = "not a file name"};
  const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int err = dirFd < 0 ? errno : replaceFileAt(dirFd, base, data, 0600);
  if (dirFd >= 0) ::close(dirFd);
  if (err == 0) return {.path = path, .error = {}};
  return {.path = path, .error = std::error_code(err, std::generic_category()).message()};
}

int replaceFileAt(int dirFd, const std::string& name, std::string_view data, mode_t mode,
                  ModeRule rule) {
  // What a save that a crash cut short left of this name goes first.
  removeLeftovers(dirFd, name);
  std::string tmp;
  const bool exact = rule == ModeRule::exact;
  // An exact mode is set once the file is ours, so it is never more open
  // than 0600 before.
  const int fd = createTemp(dirFd, name, exact ? 0600 : mode, tmp);
  if (fd < 0) return errno;
  int err = exact && ::fchmod(fd, mode) != 0 ? errno : writeAll(fd, data);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err == 0 && tmp.empty()) err = linkTemp(fd, dirFd, name, tmp);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) != 0) err = errno;
  if (err != 0) {
    if (!tmp.empty()) ::unlinkat(dirFd, tmp.c_str(), 0);
    return err;
  }
  syncDir(dirFd);
  return 0;
}

void removeTempFiles(const std::string& dir, const std::string& name) {
  const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  removeLeftovers(dirFd, name);
  ::close(dirFd);
}

}  // namespace statefile
