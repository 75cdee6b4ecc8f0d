#include "state/session_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <system_error>

#include "state/config.h"
#include "state/file_lock.h"

namespace sessionlog {

namespace {

constexpr std::string_view suffix = ".jsonl";
// More session files than anyone keeps; the rest of a larger folder is
// not looked at.
constexpr size_t maxListed = 100000;

std::string errorText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Where the lock that claims a session lies: far past the end of any file.
constexpr off_t claimOffset = off_t{1} << 62;

// A line takes milliseconds to write: half a second, tried every 10 ms.
constexpr int lockTries = 50;

// A lock of an open session file (`op`: LOCK_EX or LOCK_SH), waited for a
// bounded time, and let go at the end of the scope.
class FileLock {
 public:
  FileLock(int fd, int op) : fd_(fd), held_(statefile::lockWithin(fd, op, lockTries)) {}
  ~FileLock() {
    if (held_) ::flock(fd_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_;
};

std::string fileName(std::string_view id) { return std::string(id) + std::string(suffix); }

// The sessions folder, opened without following a link; made when
// missing. -1 with errno set when it cannot be had.
int openFolder(const std::string& dataDir, bool make) {
  const std::string dir = sessionsDir(dataDir);
  if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A session file opened with `flags`, only when it is a regular file (a
// FIFO neither blocks nor is used). -1 with errno set otherwise.
int openSessionFile(const std::string& dataDir, std::string_view id, int flags, bool make) {
  if (!validID(id)) {
    errno = ENOENT;
    return -1;
  }
  const int dir = openFolder(dataDir, make);
  if (dir < 0) return -1;
  const int fd = ::openat(dir, fileName(id).c_str(),
                          flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  const int openErr = errno;
  ::close(dir);
  if (fd < 0) {
    errno = openErr;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::string whyNot(int err) {
  if (err == ELOOP) return "it is a symbolic link";
  // ENXIO: a FIFO that no one reads, refused by the non-blocking open.
  if (err == EINVAL || err == ENXIO) return "it is not a regular file";
  return errorText(err);
}

}  // namespace

std::string sessionsDir(const std::string& dataDir) { return dataPath(dataDir, "sessions"); }

std::string sessionPath(const std::string& dataDir, std::string_view id) {
  return dataPath(sessionsDir(dataDir), fileName(id));
}

Writer& Writer::operator=(Writer&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    header_ = std::move(o.header_);
  }
  return *this;
}

Writer::~Writer() {
  if (fd_ >= 0) ::close(fd_);
}

std::pair<Writer, SaveResult> Writer::open(const std::string& dataDir, std::string_view id,
                                           bool fresh, std::string header) {
  // Read as well when going on, to look at the last byte.
  const int flags = fresh ? O_WRONLY | O_APPEND | O_CREAT | O_EXCL : O_RDWR | O_APPEND;
  const int fd = openSessionFile(dataDir, id, flags, fresh);
  const int err = errno;
  SaveResult r{.path = sessionPath(dataDir, id), .error = {}};
  if (fd < 0) {
    r.error = whyNot(err);
    return {Writer(), std::move(r)};
  }
  Writer w(fd, r.path, std::move(header));
  // A line that a crash cut short is ended, so the next line stands on its
  // own instead of joining it (and being skipped with it). Only under the
  // lock: without it, the line may be one that another copy is writing.
  struct stat st {};
  char last = '\n';
  if (!fresh) {
    const FileLock lock(fd, LOCK_EX);
    if (lock.held() && ::fstat(fd, &st) == 0 && st.st_size > 0 &&
        ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
      r = w.appendLocked([](const PutPiece& put) { put("\n"); });
  }
  return {std::move(w), std::move(r)};
}

std::pair<Writer, SaveResult> Writer::create(const std::string& dataDir, std::string_view id,
                                             std::string header) {
  return open(dataDir, id, true, std::move(header));
}

std::pair<Writer, SaveResult> Writer::reopen(const std::string& dataDir, std::string_view id,
                                             std::string header) {
  return open(dataDir, id, false, std::move(header));
}

bool Writer::claim() {
  // A lock of its own kind (an open-file-description lock on one byte far
  // past any line), which the line locks (flock) never meet.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = claimOffset;
  fl.l_len = 1;
  return fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

SaveResult Writer::append(std::string_view line) {
  return append([line](const PutPiece& put) { put(line); });
}

namespace {

// Writes a line's pieces in writes of up to `chunk` bytes, stopping at the
// first that fails or falls short.
class ChunkedWrite {
 public:
  explicit ChunkedWrite(int fd) : fd_(fd) { buf_.reserve(chunk); }

  void put(std::string_view piece) {
    total_ += piece.size();
    while (!piece.empty() && ok()) {
      const size_t take = std::min(piece.size(), chunk - buf_.size());
      buf_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (buf_.size() == chunk) flush();
    }
  }
  void flush() {
    if (ok() && !buf_.empty()) {
      ssize_t n;
      do n = ::write(fd_, buf_.data(), buf_.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) err_ = errno;
      if (n > 0) written_ += static_cast<size_t>(n);
      short_ = n >= 0 && static_cast<size_t>(n) < buf_.size();
    }
    buf_.clear();
  }
  bool ok() const { return err_ == 0 && !short_; }
  // A write that fell short found the disk full (or the file at its limit).
  int kind() const { return err_ != 0 ? err_ : ENOSPC; }
  std::string error() const {
    if (err_ != 0) return errorText(err_);
    return fmt::format("only {} of {} bytes fit (disk full?)", written_, total_);
  }

 private:
  static constexpr size_t chunk = 64 * 1024;
  int fd_;
  std::string buf_;
  size_t total_ = 0;
  size_t written_ = 0;
  int err_ = 0;
  bool short_ = false;
};

}  // namespace

SaveResult Writer::append(const std::function<void(const PutPiece&)>& line) {
  if (fd_ < 0) return SaveResult{.path = path_, .error = "the file is not open"};
  // Held for the whole line, so that no other writer's line lands inside a
  // long one written in several pieces.
  const FileLock lock(fd_, LOCK_EX);
  if (!lock.held())
    return SaveResult{.path = path_, .error = "another program keeps the file locked"};
  return appendLocked(line);
}

SaveResult Writer::appendLocked(const std::function<void(const PutPiece&)>& line) {
  SaveResult r{.path = path_, .error = {}};
  const off_t start = ::lseek(fd_, 0, SEEK_END);
  ChunkedWrite out(fd_);
  try {
    // An empty file gets its header first, in the same write as the line.
    if (start == 0) out.put(header_);
    line([&out](std::string_view piece) { out.put(piece); });
    out.flush();
    if (!out.ok()) {
      r.error = out.error();
      r.kind = out.kind();
    }
  } catch (const std::exception& ex) {
    r.error = std::string("the line could not be made: ") + ex.what();
  }
  // What was written of a line that failed is cut off again.
  if (!r.ok() && start >= 0) {
    [[maybe_unused]] const int cut = ::ftruncate(fd_, start);
  }
  return r;
}

namespace {

struct WholeText {
  std::string text;
  std::string error;
};

// The text of an open session file, up to the cap. Under a shared lock, so
// as not to read a line another copy is still writing; read anyway if that
// copy holds on for long. The lock is let go before the caller closes `fd`.
WholeText readWhole(int fd) {
  const FileLock lock(fd, LOCK_SH);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > maxFileBytes)
    return {.text = {}, .error = fmt::format("it is larger than {} MiB", maxFileBytes >> 20)};
  WholeText out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {.text = {}, .error = errorText(errno)};
    if (n == 0) break;
    out.text.append(buf, static_cast<size_t>(n));
    // It may have grown since: what lies past the cap is not read.
    if (out.text.size() > maxFileBytes) {
      out.text.resize(maxFileBytes);
      break;
    }
  }
  return out;
}

// A file that another user owns, or that others may write, may hold any
// conversation and any step: like ssh with its keys, it is not taken.
std::string notOnlyOurs(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errorText(errno);
  if (st.st_uid != ::geteuid()) return fmt::format("it belongs to another user (uid {})", st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fmt::format("its permissions {:04o} are too open: others may write it (chmod 600)",
                       st.st_mode & 07777);
  return {};
}

}  // namespace

Loaded loadSession(const std::string& dataDir, std::string_view id) {
  const int fd = openSessionFile(dataDir, id, O_RDONLY, false);
  if (fd < 0) return {.session = {}, .error = whyNot(errno)};
  if (std::string why = notOnlyOurs(fd); !why.empty()) {
    ::close(fd);
    return {.session = {}, .error = std::move(why)};
  }
  const WholeText read = readWhole(fd);
  ::close(fd);
  if (!read.error.empty()) return {.session = {}, .error = read.error};
  const std::string& text = read.text;
  const size_t firstLine = std::min(text.find('\n'), text.size());
  if (firstLine > maxHeaderBytes)
    return {.session = {}, .error = fmt::format("its first line is longer than {} MiB", maxHeaderBytes >> 20)};
  auto session = decodeSession(text);
  if (!session) return {.session = {}, .error = "its first line does not describe a session"};
  if (session->header.id != id)
    return {.session = {}, .error = "its first line names another session"};
  return {.session = std::move(session), .error = {}};
}

std::optional<Header> loadHeader(const std::string& dataDir, std::string_view id) {
  const int fd = openSessionFile(dataDir, id, O_RDONLY, false);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  while (text.find('\n') == std::string::npos && text.size() <= maxHeaderBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto header = headerOf(text);
  if (!header || header->id != id) return std::nullopt;
  return header;
}

std::vector<std::string> storedIDs(const std::string& dataDir) {
  std::vector<std::string> ids;
  const int fd = openFolder(dataDir, false);
  if (fd < 0) return ids;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return ids;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.ends_with(suffix)) continue;
    const std::string_view id = name.substr(0, name.size() - suffix.size());
    if (validID(id)) ids.emplace_back(id);
    if (ids.size() >= maxListed) break;
  }
  ::closedir(d);
  return ids;
}

}  // namespace sessionlog
