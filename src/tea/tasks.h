// The background tasks of a program. Each runs on a thread of its own that
// the task set owns: it can be asked to stop, and its thread is joined once
// it ends. Nothing here knows what a task does or what it reports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace tea {

// Ends the process at once with `status`, after flushing standard output
// and error, running no destructor and no exit handler. For the end of a
// program whose tasks did not all stop: their threads may still be using
// anything a destructor would free.
[[noreturn]] void endProcess(int status);

}  // namespace tea

namespace tea::detail {

// How long the end of a run waits for its tasks once asked to stop. Every
// task of ours ends well within it.
inline constexpr std::chrono::milliseconds taskGrace{500};

class TaskSet {
 public:
  TaskSet() = default;
  // Asks every task to stop and joins it, however long that takes. An owner
  // that must not wait for a task left running by stopAll ends the process
  // instead (tea::endProcess), so no destructor runs under that task.
  ~TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Starts `body` on a new thread under `key` (which may be empty). The
  // body gets the token that stop() and stopAll() trigger; an exception it
  // throws ends the task quietly. False when no thread could be started.
  bool start(std::string key, std::function<void(std::stop_token)> body);

  // Asks every task under `key` to stop. Returns at once.
  void stop(std::string_view key);

  // Joins the threads of tasks that have ended.
  void reap();

  // Asks every task to stop and waits up to `bound` for all of them to end.
  // A task still running then stays here, its thread owned as before.
  // Returns how many are left.
  size_t stopAll(std::chrono::milliseconds bound);

  // Tasks started and not yet reaped.
  size_t size() const { return tasks_.size(); }

  // Tasks still running (those that ended are reaped first).
  size_t running() {
    reap();
    return tasks_.size();
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable ended;
    size_t live = 0;
  };
  struct Task {
    std::string key;
    std::shared_ptr<bool> done;  // guarded by Shared::mu
    std::jthread thread;
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::list<Task> tasks_;
};

}  // namespace tea::detail
