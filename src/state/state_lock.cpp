#include "state/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "state/atomic_file.h"
#include "state/config.h"
#include "state/history_file.h"

namespace {

// A save takes milliseconds; a copy that holds the lock much longer is
// stopped or stuck, and waiting for it would freeze this one.
constexpr int lockTries = 200;
constexpr std::chrono::milliseconds lockRetry{10};

std::string lockPath(const std::string& dataDir) { return dataPath(dataDir, "state.lock"); }

bool tryLock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

StateLock::StateLock(const std::string& dataDir, Wait wait) {
  fd_ = ::open(lockPath(dataDir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  const int tries = wait == Wait::bounded ? lockTries : 1;
  for (int i = 0; i < tries && !held_; ++i) {
    if (i > 0) std::this_thread::sleep_for(lockRetry);
    held_ = tryLock(fd_);
  }
}

StateLock::~StateLock() {
  // Closing the file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

void removeCrashLeftovers(const std::string& dataDir) {
  StateLock lock(dataDir, StateLock::Wait::never);
  if (!lock.held()) return;
  for (const std::string_view name : {configFile, usageFile, historyFile})
    statefile::removeTempFiles(dataDir, std::string(name));
}
