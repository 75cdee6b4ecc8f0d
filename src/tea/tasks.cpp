#include "tea/tasks.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace tea {

void endProcess(int status) {
  // Only these two: flushing every stream would wait on the lock of one a
  // stuck task may be reading from.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace tea

namespace tea::detail {

bool TaskSet::start(std::string key, std::function<void(std::stop_token)> body) {
  reap();
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard lk(shared_->mu);
    ++shared_->live;
  }
  try {
    std::jthread thread([shared = shared_, done, body = std::move(body)](std::stop_token st) {
      try {
        body(st);
      } catch (...) {
      }
      std::lock_guard lk(shared->mu);
      *done = true;
      --shared->live;
      shared->ended.notify_all();
    });
    tasks_.push_back(Task{std::move(key), std::move(done), std::move(thread)});
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lk(shared_->mu);
    --shared_->live;
    return false;
  }
}

void TaskSet::stop(std::string_view key) {
  for (auto& t : tasks_)
    if (t.key == key) t.thread.request_stop();
}

void TaskSet::reap() {
  std::lock_guard lk(shared_->mu);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!*it->done) {
      ++it;
      continue;
    }
    // The body has returned; only the thread's own exit is left to wait for.
    it->thread.join();
    it = tasks_.erase(it);
  }
}

size_t TaskSet::stopAll(std::chrono::milliseconds bound) {
  for (auto& t : tasks_) t.thread.request_stop();
  {
    std::unique_lock lk(shared_->mu);
    shared_->ended.wait_for(lk, bound, [&] { return shared_->live == 0; });
  }
  reap();
  return tasks_.size();
}

}  // namespace tea::detail
