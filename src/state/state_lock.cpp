/*
 * Holds an advisory lock on a separate file from constructor to destructor; failing to open or
 * lock it is reported only through held().
 */
#include "state/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "state/atomic_file.h"
#include "state/config.h"
#include "state/file_lock.h"
#include "state/history_file.h"

namespace {

// A save takes milliseconds: two seconds, tried every 10 ms.
constexpr int lockTries = 200;

std::string lockPath(const std::string& dataDir) { return dataPath(dataDir, "state.lock"); }

}  // namespace

StateLock::StateLock(const std::string& dataDir, Wait wait) {
  // Close-on-exec matters because a child that inherited the descriptor would keep the lock after
  // this process closes its own.
  fd_ = ::open(lockPath(dataDir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  held_ = statefile::lockWithin(fd_, LOCK_EX, wait == Wait::bounded ? lockTries : 1);
}

StateLock::~StateLock() {
  // Closing the file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

void removeCrashLeftovers(const std::string& dataDir) {
  // Stays in scope through the loop, so the lock covers the removals.
  StateLock lock(dataDir, StateLock::Wait::never);
  if (!lock.held()) return;
  for (const std::string_view name : {configFile, usageFile, historyFile})
    statefile::removeTempFiles(dataDir, std::string(name));
}
