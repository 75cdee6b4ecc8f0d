// Commands: deferred actions that the runtime carries out off the loop. A run
// command yields at most one message; a queued one too, in its queue's order;
// a task may send any number and can be stopped. A default-constructed Cmd is
// "no command".
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tea {

template <class Msg>
struct Cmd {
  enum class Kind {
    none,
    run,
    queued,
    task,
    stop,
    batch,
    timer,
    quit,
    suspend,
    enterAltScreen,
    windowSize,
    afterFrame,
    write,
    wakeTimers
  };
  using Fn = std::function<std::optional<Msg>()>;
  // How a task reports: safe from its own thread, any number of times.
  using Send = std::function<void(Msg)>;
  using TaskFn = std::function<void(std::stop_token, const Send&)>;
  // A timer's message, given how many periods the firing stands for.
  using TickFn = std::function<std::optional<Msg>(int64_t periods)>;

  Kind kind = Kind::none;
  Fn fn;                               // run, queued, afterFrame: what yields the
                                       // message; task: the message when it
                                       // cannot start
  TaskFn task;                         // task
  TickFn ticked;                       // timer: what yields the message
  std::string key;                     // task and stop: which tasks;
                                       // queued: which queue
  std::string bytes;                   // write: the bytes
  std::vector<Cmd> children;           // batch
  std::chrono::milliseconds delay{0};  // timer: one period
  int64_t periods = 1;                 // timer: the most periods one firing stands for

  explicit operator bool() const { return kind != Kind::none; }
};

// A function run on a worker thread; its message, if any, is posted back.
template <class Msg>
Cmd<Msg> run(typename Cmd<Msg>::Fn fn) {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::run;
  c.fn = std::move(fn);
  return c;
}

// Like run, but the commands queued under one `key` run one at a time, in
// the order the updates gave them, so that two saves of one file never
// overtake each other; queues of other keys run beside it. Nothing queued is
// dropped: once the program ends, it waits for every queue to empty before
// it returns, and a queued command is never stopped.
template <class Msg>
Cmd<Msg> queued(std::string key, typename Cmd<Msg>::Fn fn) {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::queued;
  c.key = std::move(key);
  c.fn = std::move(fn);
  return c;
}

// A long task on a thread of the runtime's own, filed under `key`. It reports
// through the Send it is given and should end soon after its stop token is
// triggered (by stop(key), or when the program ends); once it is stopped,
// nothing it sends reaches the model any more. When no thread can be started,
// the message of `unstarted` (if any) is delivered instead.
template <class Msg>
Cmd<Msg> task(std::string key, typename Cmd<Msg>::TaskFn fn, typename Cmd<Msg>::Fn unstarted = {}) {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::task;
  c.key = std::move(key);
  c.task = std::move(fn);
  c.fn = std::move(unstarted);
  return c;
}

// Stops every running task filed under `key`.
template <class Msg>
Cmd<Msg> stop(std::string key) {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::stop;
  c.key = std::move(key);
  return c;
}

// Commands run together; empty commands are dropped, and a batch of one is
// that one command.
template <class Msg>
Cmd<Msg> batch(std::vector<Cmd<Msg>> cmds) {
  Cmd<Msg> c;
  for (auto& x : cmds)
    if (x) c.children.push_back(std::move(x));
  if (c.children.empty()) return {};
  if (c.children.size() == 1) return std::move(c.children.front());
  c.kind = Cmd<Msg>::Kind::batch;
  return c;
}

// A one-shot timer: after `delay`, `fn` is called and its message posted.
// A timer asked for by the update of a timer's message counts from when
// that one was due (from its firing, when that came a period or more
// late), so a chain of timers keeps its pace however long updates take.
template <class Msg>
Cmd<Msg> tick(std::chrono::milliseconds delay, typename Cmd<Msg>::Fn fn) {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::timer;
  c.delay = delay;
  if (fn) c.ticked = [fn = std::move(fn)](int64_t) { return fn(); };
  return c;
}

// A timer of up to `most` periods for a clock that need not wake while
// nothing it drives would change: it fires when the last period ends, or
// sooner, as soon as the loop wakes for anything else (input, a message, a
// signal) once at least one period has ended, ahead of what woke it. Once
// any other message has reached the model, it fires at the latest when
// the period in progress ends, so the model can choose again. `fn` learns
// how many periods the firing stands for, so the clock it drives stays in
// step. Chains keep their pace as with `tick`.
template <class Msg>
Cmd<Msg> ticks(std::chrono::milliseconds period, int64_t most, typename Cmd<Msg>::TickFn fn) {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::timer;
  c.delay = period;
  c.periods = std::max<int64_t>(most, 1);
  c.ticked = std::move(fn);
  return c;
}

// Runs `fn` on the loop right after the next frame has been written and
// queues its message. Input read before that frame is queued before it, so
// the message marks what the person could have seen when later keys came.
template <class Msg>
Cmd<Msg> afterFrame(typename Cmd<Msg>::Fn fn) {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::afterFrame;
  c.fn = std::move(fn);
  return c;
}

// Timers sleeping through quiet periods fire at their next period instead,
// as when any message other than a frame's report arrives: for a model that
// learns from a report that it should tick again.
template <class Msg>
Cmd<Msg> wakeTimers() {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::wakeTimers;
  return c;
}

template <class Msg>
Cmd<Msg> quit() {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::quit;
  return c;
}

// Gives the terminal back and stops the program, as ctrl+z does in other
// terminal programs; once continued, it takes the terminal again and
// repaints. Nothing happens when the program was started without job control.
template <class Msg>
Cmd<Msg> suspend() {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::suspend;
  return c;
}

template <class Msg>
Cmd<Msg> enterAltScreen() {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::enterAltScreen;
  return c;
}

// Asks the runtime for the window size; it answers with a WindowSizeMsg.
template <class Msg>
Cmd<Msg> windowSize() {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::windowSize;
  return c;
}

// Bytes for the terminal itself that are not part of the screen, such as a
// request to set the clipboard. The runtime writes them on the loop thread
// between two frames, so they never land inside a frame being drawn. They
// must not move the cursor or change what is shown.
template <class Msg>
Cmd<Msg> write(std::string bytes) {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::write;
  c.bytes = std::move(bytes);
  return c;
}

}  // namespace tea
