// A self-pipe that wakes a poll loop from any thread.
#pragma once

namespace term {

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  // The end to poll for reading.
  int fd() const { return fds_[0]; }
  // Safe from any thread; a full pipe already means "wake up".
  void notify();
  // Empties the pipe once the loop is awake.
  void drain();

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace term
