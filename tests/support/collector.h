// What tasks post from their threads, gathered for the test thread: in the
// order posted, to look at as a whole or to take one at a time. Every wait
// has a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "support/wait.h"

namespace testsupport {

template <class M>
class Collector {
 public:
  // From any thread.
  void post(M m) {
    {
      std::lock_guard lock(mu_);
      msgs_.push_back(std::move(m));
    }
    cv_.notify_all();
  }

  // A sink for a task that posts here; the collector must outlive the task.
  std::function<void(M)> sink() {
    return [this](M m) { post(std::move(m)); };
  }

  // The messages held now, oldest first.
  std::vector<M> all() const {
    std::lock_guard lock(mu_);
    return msgs_;
  }

  void clear() {
    std::lock_guard lock(mu_);
    msgs_.clear();
  }

  // Waits until `done` holds over the messages held; returns whether it did
  // before `timeout`.
  bool waitUntil(const std::function<bool(const std::vector<M>&)>& done,
                 std::chrono::milliseconds timeout = patience) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done(msgs_); });
  }

  // Takes the oldest message, waiting for one until `timeout`; nothing when
  // none came.
  std::optional<M> take(std::chrono::milliseconds timeout = patience) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !msgs_.empty(); })) return std::nullopt;
    M m = std::move(msgs_.front());
    msgs_.erase(msgs_.begin());
    return m;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<M> msgs_;
};

}  // namespace testsupport
