/*
 * Wakes a poll loop through a non-blocking pipe: notify() writes a byte and drain() reads away
 * what has gathered.
 */
#include "term/wakeup.h"

#include <fcntl.h>
#include <unistd.h>

namespace term {

Wakeup::Wakeup() {
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

Wakeup::~Wakeup() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

void Wakeup::notify() {
  if (fds_[1] < 0) return;
  const char b = 1;
  [[maybe_unused]] auto n = ::write(fds_[1], &b, 1);
}

void Wakeup::drain() {
  if (fds_[0] < 0) return;
  char buf[256];
  // Being non-blocking, the read fails on an empty pipe, which ends the loop.
  while (::read(fds_[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace term
