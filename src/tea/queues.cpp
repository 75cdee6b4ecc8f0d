#include "tea/queues.h"

#include <utility>

namespace tea::detail {

void Queues::push(const std::string& key, std::function<void()> job) {
  {
    std::lock_guard lk(shared_->mu);
    auto& queue = shared_->queues[key];
    queue.push_back(std::move(job));
    // A worker is under way: it takes this job when the ones before it end.
    if (queue.size() > 1) return;
  }
  // The worker ignores its stop token: a queued job is never dropped, and the
  // end of the program waits for the queues (drain) before stopping tasks.
  if (tasks_.start({}, [shared = shared_, key](std::stop_token) { work(shared, key); })) return;
  work(shared_, key);
}

void Queues::work(const std::shared_ptr<Shared>& shared, const std::string& key) {
  std::unique_lock lk(shared->mu);
  while (true) {
    auto& queue = shared->queues[key];
    // Moved out but left in place, so a push meanwhile sees a worker running.
    std::function<void()> job = std::move(queue.front());
    lk.unlock();
    try {
      if (job) job();
    } catch (...) {
    }
    lk.lock();
    auto& after = shared->queues[key];
    after.pop_front();
    if (after.empty()) {
      shared->queues.erase(key);
      shared->emptied.notify_all();
      return;
    }
  }
}

void Queues::drain() {
  std::unique_lock lk(shared_->mu);
  shared_->emptied.wait(lk, [&] { return shared_->queues.empty(); });
}

}  // namespace tea::detail
