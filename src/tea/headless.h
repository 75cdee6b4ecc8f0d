// A program without a terminal: the same model, messages and commands as
// Program, for runs driven by a script instead of a person. Nothing here
// reads keys, draws frames or changes a terminal mode; the caller sees the
// model after every message through a hook and decides what to show.
//
// Commands run as they do in Program: run, queued, task, stop, batch, timer
// and quit. The screen commands (the alternate screen, the window size,
// suspend, a message after the next frame, bytes for the terminal, waking the
// quiet timers) mean nothing without a screen and are ignored.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "tea/cmd.h"
#include "tea/program.h"
#include "tea/queues.h"
#include "tea/tasks.h"
#include "term/signals.h"

namespace tea {

template <class Model, class Msg>
class Headless {
 public:
  struct Hooks {
    // Called on the loop thread after the start and after each message has
    // reached the model (`msg` is null for the start). Its command runs like
    // one the model returned; it may quit.
    std::function<Cmd<Msg>(Model&, const Msg* msg)> updated;
    // An ending signal (SIGINT, SIGTERM, SIGHUP, SIGUSR1, ...) arrived. Without
    // this hook the run simply quits.
    std::function<Cmd<Msg>(Model&, int sig)> ending;
    // Runs on the loop thread when the run ends, before the tasks are
    // stopped and waited for: it may end what they wait on.
    std::function<void()> onEnd;
    // Called on the loop thread each time no message has reached the model
    // for `quietAfter` (never when that is zero). Its command runs like one
    // the model returned.
    std::chrono::milliseconds quietAfter{0};
    std::function<Cmd<Msg>(Model&)> quiet;
  };

  Headless(Model& model, Hooks hooks)
      : model_(model), hooks_(std::move(hooks)), box_(std::make_shared<detail::Mailbox<Msg>>()) {}
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // Queues a message for the loop; safe from any thread.
  void post(Msg msg) { box_->push(std::move(msg)); }

  // Runs `start` on the model, then applies messages one at a time until a
  // command quits. An error text when the loop cannot start or the model
  // failed. Every queued command has ended, what it reported has reached the
  // model, and every task has been asked to stop (and waited for, bounded)
  // when it returns.
  std::optional<std::string> run(const std::function<Cmd<Msg>(Model&)>& start) {
    if (!box_->wake || !box_->wake->ok())
      return "could not start the event loop: " + std::string(std::strerror(errno));
    term::SignalWatch signals;
    if (!signals.install())
      return std::string("could not start the event loop: another program is running");

    guarded("the start", [&] {
      execute(start(model_));
      if (hooks_.updated) execute(hooks_.updated(model_, nullptr));
    });
    lastMsg_ = std::chrono::steady_clock::now();
    while (!quit_) {
      tasks_.reap();
      applyWaiting();
      if (quit_) break;
      pollfd fds[2] = {{box_->wake->fd(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, quietLeftMs());
      if (ready < 0 && errno != EINTR) {
        if (!error_) error_ = "event loop failed: " + std::string(std::strerror(errno));
        break;
      }
      if (ready == 0 && quietLeftMs() == 0) {
        lastMsg_ = std::chrono::steady_clock::now();
        guarded("the quiet hook", [&] { execute(hooks_.quiet(model_)); });
      }
      if (ready > 0 && fds[1].revents) takeSignals(signals);
      if (ready > 0 && fds[0].revents) box_->wake->drain();
    }

    signals.uninstall();
    if (hooks_.onEnd) hooks_.onEnd();
    finishQueues();
    tasks_.stopAll(detail::taskGrace);
    box_->setClosed(true);
    return error_;
  }

  // Tasks still running after run() returned: they did not stop within the
  // bound. The destructor waits for them; an owner that must not wait ends
  // the process instead (endProcess).
  size_t tasksLeft() { return tasks_.running(); }

 private:
  template <class F>
  void guarded(const char* where, F&& f) {
    try {
      f();
    } catch (...) {
      if (!error_) error_ = detail::failure(where, std::current_exception());
      quit_ = true;
    }
  }

  // Milliseconds until the quiet hook is due: -1 without one, 0 when due.
  int quietLeftMs() const {
    if (hooks_.quietAfter.count() <= 0 || !hooks_.quiet) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        lastMsg_ + hooks_.quietAfter - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
  }

  void applyWaiting() {
    for (auto& m : box_->takeAll()) {
      // Checked on the loop thread that stops tasks: nothing a task sends
      // after the update that stopped it reaches the model.
      if (m.from.stop_requested()) continue;
      lastMsg_ = std::chrono::steady_clock::now();
      guarded("Update", [&] {
        execute(model_.Update(m.msg));
        if (hooks_.updated) execute(hooks_.updated(model_, &m.msg));
      });
      if (quit_) return;
    }
  }

  // The queued commands end, and what they report still reaches the model
  // and the hook: the run has no screen, so a failure that a save reports
  // after the last message would otherwise never be told. The tasks are
  // asked to stop first, so that nothing else they send reaches the model.
  // Bounded, since those updates may queue more.
  void finishQueues() {
    tasks_.stopAll(std::chrono::milliseconds(0));
    for (int round = 0; round < 8; ++round) {
      queues_.drain();
      auto msgs = box_->takeAll();
      if (msgs.empty()) return;
      for (auto& m : msgs) {
        if (m.from.stop_requested()) continue;
        guarded("Update", [&] {
          execute(model_.Update(m.msg));
          if (hooks_.updated) execute(hooks_.updated(model_, &m.msg));
        });
      }
    }
  }

  void takeSignals(term::SignalWatch& signals) {
    const auto sig = signals.take();
    if (sig.suspend && signals.canSuspend()) term::SignalWatch::stopProcess();
    if (!sig.terminate) return;
    // A second ending signal does not wait for the first one's way out.
    if (ending_ || !hooks_.ending) {
      quit_ = true;
      return;
    }
    ending_ = true;
    guarded("the end", [&] { execute(hooks_.ending(model_, sig.terminate)); });
  }

  void startTask(Cmd<Msg> cmd) {
    if (!cmd.task) return;
    if (tasks_.start(std::move(cmd.key), detail::taskBody<Msg>(box_, std::move(cmd.task)))) return;
    if (cmd.fn)
      if (auto m = cmd.fn()) box_->push(std::move(*m));
  }

  // Without a frame loop to keep time, a timer is a task that sleeps
  // through all its periods unless stopped.
  void startTimer(Cmd<Msg> cmd) {
    const int64_t periods = cmd.periods;
    tasks_.start({}, [delay = cmd.delay * periods, periods, job = std::move(cmd.ticked),
                      box = box_](std::stop_token st) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lk(mu);
      if (cv.wait_for(lk, st, delay, [] { return false; }) || st.stop_requested()) return;
      detail::delivering<Msg>(box, [&] { return job(periods); })();
    });
  }

  void execute(Cmd<Msg> cmd) {
    using Kind = typename Cmd<Msg>::Kind;
    switch (cmd.kind) {
      case Kind::run:
        detail::startRun<Msg>(tasks_, box_, std::move(cmd.fn));
        return;
      case Kind::queued:
        if (cmd.fn) queues_.push(cmd.key, detail::delivering<Msg>(box_, std::move(cmd.fn)));
        return;
      case Kind::task:
        startTask(std::move(cmd));
        return;
      case Kind::stop:
        tasks_.stop(cmd.key);
        return;
      case Kind::batch:
        for (auto& c : cmd.children) execute(std::move(c));
        return;
      case Kind::timer:
        if (cmd.ticked) startTimer(std::move(cmd));
        return;
      case Kind::quit:
        quit_ = true;
        return;
      case Kind::none:
      case Kind::suspend:
      case Kind::enterAltScreen:
      case Kind::windowSize:
      case Kind::afterFrame:
      case Kind::write:
      case Kind::wakeTimers:
        return;
    }
  }

  Model& model_;
  Hooks hooks_;
  std::shared_ptr<detail::Mailbox<Msg>> box_;
  detail::TaskSet tasks_;
  detail::Queues queues_{tasks_};
  bool quit_ = false;
  bool ending_ = false;
  // When the last message reached the model (or the run started).
  std::chrono::steady_clock::time_point lastMsg_;
  std::optional<std::string> error_;
};

}  // namespace tea
