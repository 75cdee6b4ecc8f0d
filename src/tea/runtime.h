// The part of a program that does not depend on its model and message types:
// the terminal, input, signals, timers, worker threads, frames and their
// pacing. Program<Model, Msg> drives it through a few hooks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tea/queues.h"
#include "tea/tasks.h"
#include "tea/timers.h"
#include "term/input.h"
#include "term/renderer.h"
#include "term/signals.h"
#include "term/terminal.h"
#include "term/wakeup.h"

namespace tea {
struct Options;
}

namespace tea::detail {

struct Hooks {
  // A decoded key or mouse event, to be queued as a message.
  std::function<void(const term::Event&)> input;
  // The window size, to be queued as a message.
  std::function<void(term::Size)> resized;
  struct Drained {
    bool applied = false;  // at least one message reached the model
    bool quit = false;     // the program is done
  };
  // Applies every waiting message.
  std::function<Drained()> drain;
  std::function<std::string()> view;
  // An ending signal arrived: the model's last update, before the terminal
  // is given back and what it queued is finished.
  std::function<void(int sig)> ending;
};

class Runtime {
 public:
  // `tasks` outlives the runtime: its owner decides what happens to a task
  // still running once the runtime has closed.
  Runtime(const Options& opts, std::shared_ptr<term::Wakeup> wake, TaskSet& tasks);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Takes the terminal over: raw mode, signals, screen modes.
  std::optional<std::string> open();
  // Runs until the program quits; an error text when the terminal failed.
  // A terminating signal restores the terminal and ends the process.
  std::optional<std::string> loop(const Hooks& hooks);
  // Gives the terminal back, waits for the queued commands to end, then stops
  // every task (bounded; see TaskSet::stopAll).
  void close();

  // A timer of up to `most` periods on the loop's own queue (see tea::ticks);
  // `fire` runs on the loop thread. It counts from now, or from the time
  // given to `paceFrom` while that is set.
  void addTimer(std::chrono::milliseconds period, int64_t most, TimerQueue::Fire fire);
  // Set while the update of a timer's message runs: the timers it asks for
  // count from there.
  void paceFrom(std::optional<Clock::time_point> from) { paceFrom_ = from; }
  // A message other than a timer's is about to change the model: timers
  // sleeping through several periods end with the one in progress, so the
  // model can choose again how long to sleep.
  void cutTimersShort() { timers_.cutShort(Clock::now()); }
  // The background tasks; they are asked to stop when the runtime closes.
  TaskSet& tasks() { return tasks_; }
  // The queues of commands that run in order (tea::queued); emptied when the
  // runtime closes.
  Queues& queues() { return queues_; }
  // Runs `job` on the loop thread once the next frame has been written.
  void afterFrame(std::function<void()> job);
  void enterAltScreen();
  // Bytes outside any frame (tea::write); the loop thread is between frames
  // whenever a command runs.
  void write(std::string_view bytes);
  // Gives the terminal back and stops the process at the loop's next turn;
  // once continued, takes the terminal again and repaints.
  void suspend() { suspendWanted_ = true; }
  term::Size size() const { return term_.size(); }

 private:
  // Makes the frame, reads the input that came meanwhile, writes the frame,
  // then runs the jobs waiting for it.
  void draw(const Hooks& hooks);
  // Reads what the terminal sent and hands its events over; an error text
  // when the terminal is gone.
  std::optional<std::string> readInput(const Hooks& hooks, Clock::time_point now);
  // Raw mode and the screen modes chosen in the options.
  std::optional<std::string> takeTerminal();
  std::optional<std::string> suspendNow(const Hooks& hooks);

  int inFd_;
  bool altScreen_;
  bool mouse_;
  bool paste_;
  std::chrono::nanoseconds frameGap_;
  std::shared_ptr<term::Wakeup> wake_;
  std::function<void()> onEnd_;
  term::Terminal term_;
  term::SignalWatch signals_;
  term::InputDecoder decoder_;
  term::Renderer renderer_;
  TaskSet& tasks_;
  Queues queues_{tasks_};
  TimerQueue timers_;
  std::optional<Clock::time_point> paceFrom_;
  std::optional<Clock::time_point> lastInput_;  // when input last came
  std::vector<std::function<void()>> afterFrame_;
  bool open_ = false;
  bool suspendWanted_ = false;
};

}  // namespace tea::detail
