// Session files in the data folder: sessions/<id>.jsonl, appended one whole
// line at a time as the session goes, and read back to resume or list one.
// Never through a symbolic link, never a device or a FIFO.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/atomic_file.h"
#include "state/session_lines.h"

namespace sessionlog {

// <data folder>/sessions
std::string sessionsDir(const std::string& dataDir);
// <data folder>/sessions/<id>.jsonl
std::string sessionPath(const std::string& dataDir, std::string_view id);

// Why a session file was not opened for writing: another copy of the
// program has it open.
inline constexpr std::string_view inUse = "another copy of velmar has it open";

// Owns the descriptor of one session file, open for appending.
class Writer {
 public:
  Writer() = default;
  Writer(Writer&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), header_(std::move(o.header_)) {}
  Writer& operator=(Writer&& o) noexcept;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // The file of a new session, created with mode 0600 in the sessions
  // folder of `dataDir` (made with mode 0700 when missing); an existing file
  // is never taken over. `header` (a whole line, see encodeHeader) heads the
  // file: it goes in with the first line that finds the file empty, so a
  // header that did not fit (a full disk) is written again before the next
  // line instead of leaving a file that cannot be resumed.
  static std::pair<Writer, SaveResult> create(const std::string& dataDir, std::string_view id,
                                              std::string header = {});
  // The file of a stored session, to go on with it; `header` as for create.
  static std::pair<Writer, SaveResult> reopen(const std::string& dataDir, std::string_view id,
                                              std::string header = {});

  bool isOpen() const { return fd_ >= 0; }
  // Claims the session for this writer for as long as it lives: one copy of
  // the program at a time goes on with a session, since two would interleave
  // two conversations in one file. False when another writer (in any
  // process) holds the claim.
  bool claim();
  const std::string& path() const { return path_; }

  // Appends `line` under an exclusive lock of the file, so the lines of two
  // writers never mix; a line that only partly fits is cut back off, so no
  // torn line is left in the middle for the next one to join. A lock that
  // another program holds for long is a failure, not a wait.
  SaveResult append(std::string_view line);
  // The same for a line given in pieces (see writeLine), written in pieces
  // of 64 KB at most: a long one is never held whole in memory.
  SaveResult append(const std::function<void(const PutPiece&)>& line);

 private:
  Writer(int fd, std::string path, std::string header)
      : fd_(fd), path_(std::move(path)), header_(std::move(header)) {}
  // append, with the file's lock already held.
  SaveResult appendLocked(const std::function<void(const PutPiece&)>& line);
  static std::pair<Writer, SaveResult> open(const std::string& dataDir, std::string_view id,
                                            bool fresh, std::string header);

  int fd_ = -1;
  std::string path_;
  std::string header_;  // written first into an empty file
};

// A stored session read back, or why it could not be.
struct Loaded {
  std::optional<Session> session;
  std::string error;
};
Loaded loadSession(const std::string& dataDir, std::string_view id);

// The header of a stored session, read without the rest of the file.
std::optional<Header> loadHeader(const std::string& dataDir, std::string_view id);

// The ids of the session files in the sessions folder of `dataDir` (at most
// a bounded number), in no particular order.
std::vector<std::string> storedIDs(const std::string& dataDir);

}  // namespace sessionlog
