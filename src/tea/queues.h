// Queues of commands that must run one after another: each queue has at most
// one worker thread at a time, owned by the task set, started when the first
// job comes and ending when the queue is empty. Nothing here knows what a
// job does.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tea/tasks.h"

namespace tea::detail {

class Queues {
 public:
  // `tasks` outlives the queues and owns their workers.
  explicit Queues(TaskSet& tasks) : tasks_(tasks) {}
  Queues(const Queues&) = delete;
  Queues& operator=(const Queues&) = delete;

  // Runs `job` off the calling thread once every job pushed earlier under
  // `key` has ended. Jobs of other keys run beside it. When no thread can be
  // started, the queue is worked off on the calling thread, so that no job
  // is lost. Call from the loop thread only.
  void push(const std::string& key, std::function<void()> job);

  // Waits until every queue is empty: each job pushed so far has ended.
  void drain();

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable emptied;
    // A queue's front job is the one running; a key is here while its
    // worker runs.
    std::map<std::string, std::deque<std::function<void()>>> queues;
  };
  static void work(const std::shared_ptr<Shared>& shared, const std::string& key);

  TaskSet& tasks_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tea::detail
