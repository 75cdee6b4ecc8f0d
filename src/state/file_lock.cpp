/*
 * Polls a non-blocking flock, so the wait is bounded by the number of tries, not by the holder.
 */
#include "state/file_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace statefile {

bool lockWithin(int fd, int op, int tries) {
  for (int i = 0; i < tries; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int got;
    // A call interrupted by a signal is repeated at once, without using up a try.
    do got = ::flock(fd, op | LOCK_NB);
    while (got != 0 && errno == EINTR);
    if (got == 0) return true;
  }
  return false;
}

}  // namespace statefile
