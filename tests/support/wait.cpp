// The one deadline loop of the tests.
#include "support/wait.h"

#include <algorithm>
#include <thread>

namespace testsupport {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const Idle& idle) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Bounded by the deadline: each round either returns or uses up time.
  while (true) {
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto slice = std::min(left, waitSlice);
    if (idle)
      idle(slice);
    else
      std::this_thread::sleep_for(slice);
  }
}

}  // namespace testsupport
