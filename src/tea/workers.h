// A small, bounded pool of threads for commands that run off the loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tea::detail {

class WorkerPool {
 public:
  explicit WorkerPool(size_t maxThreads = 8) : max_(maxThreads == 0 ? 1 : maxThreads) {}
  ~WorkerPool() { shutdown(std::chrono::milliseconds(200)); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a pool thread; a thread is started when none is free and
  // the pool is below its bound, otherwise the job waits its turn. An
  // exception from a job is swallowed.
  void submit(std::function<void()> job);

  // Takes no more jobs and drops those not started; waits up to `bound` for
  // running ones. Threads still busy after that are let go: they hold only
  // the pool's shared state and what their job captured, never the pool.
  void shutdown(std::chrono::milliseconds bound);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    size_t idle = 0;
    size_t live = 0;
  };
  static void work(std::shared_ptr<State> st);

  size_t max_;
  std::shared_ptr<State> st_ = std::make_shared<State>();
  std::vector<std::thread> threads_;
};

}  // namespace tea::detail
