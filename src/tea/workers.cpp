/*
 * Runs submitted jobs on a bounded number of threads, started as waiting jobs outnumber idle
 * workers. Each worker holds the shared state by pointer, so one that outlasts shutdown still has
 * its mutex. Jobs not begun by shutdown are dropped.
 */
#include "tea/workers.h"

namespace tea::detail {

void WorkerPool::submit(std::function<void()> job) {
  std::unique_lock lk(st_->mu);
  if (st_->stopping || !job) return;
  st_->jobs.push_back(std::move(job));
  // A notified worker counts as idle until it retakes the lock, so idle is compared with the queue
  // length: one idle and two jobs call for another thread.
  if (st_->idle < st_->jobs.size() && threads_.size() < max_) {
    ++st_->live;
    threads_.emplace_back(work, st_);
  } else {
    st_->work.notify_one();
  }
}

void WorkerPool::work(std::shared_ptr<State> st) {
  std::unique_lock lk(st->mu);
  while (true) {
    ++st->idle;
    st->work.wait(lk, [&] { return st->stopping || !st->jobs.empty(); });
    --st->idle;
    if (st->stopping) break;
    auto job = std::move(st->jobs.front());
    st->jobs.pop_front();
    lk.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;  // its captures die outside the lock
    lk.lock();
  }
  --st->live;
  st->done.notify_all();
}

void WorkerPool::shutdown(std::chrono::milliseconds bound) {
  std::deque<std::function<void()>> dropped;
  bool allDone;
  {
    std::unique_lock lk(st_->mu);
    st_->stopping = true;
    // Swapped out so that the unrun jobs are destroyed after the lock is released.
    dropped.swap(st_->jobs);
    st_->work.notify_all();
    allDone = st_->done.wait_for(lk, bound, [&] { return st_->live == 0; });
  }
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (allDone) {
      t.join();
    } else {
      t.detach();
    }
  }
  threads_.clear();
}

}  // namespace tea::detail
