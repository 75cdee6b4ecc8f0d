// The model–update–view program: one loop owns the model; every other thread
// only posts messages.
//
// A Model provides:
//   tea::Cmd<Msg> Init();                  // start commands
//   tea::Cmd<Msg> Update(const Msg& msg);  // changes the model in place
//   tea::Frame View() const;               // the screen and its row tags
//                                          // (or std::string: the screen alone,
//                                          // or tea::Drawn<Msg>: with a report)
// and may provide
//   tea::Cmd<Msg> Ending(int sig);         // an ending signal arrived
// The program keeps the row tags of the frame it last wrote and puts the
// clicked row's tag into each MouseMsg (see tea/frame.h).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "style/style.h"
#include "tea/cmd.h"
#include "tea/frame.h"
#include "tea/msg.h"
#include "tea/runtime.h"
#include "tea/timers.h"
#include "term/wakeup.h"

namespace tea {

struct Options {
  bool altScreen = true;        // use the alternate screen while running
  bool mouseCellMotion = true;  // presses, releases, wheel and drags (modes 1002 + 1006)
  bool bracketedPaste = true;
  int inFd = 0;
  int outFd = 1;
  int maxFps = 60;
  // What the terminal shows of colours and hyperlinks; frames are adapted to it.
  style::Profile profile;
  // Runs on the loop thread when the program ends, by quitting or by an
  // ending signal, once the terminal has been given back.
  std::function<void()> onEnd;
};

// A frame and, for the model, a report of what it shows: the runtime hands
// the report to Update once that frame has been written, after any input
// read before it. A report tells the model what was drawn and changes
// nothing the view shows, so applying one draws no frame and wakes no timer
// sleeping through quiet periods. Of frames written together, only the last
// one's report arrives.
template <class Msg>
struct Drawn {
  Frame frame;
  std::optional<Msg> report;
};

namespace detail {

// A message waiting for the loop, with the stop token of the task that sent
// it (none for other senders): a stopped task's messages are dropped. A
// timer's message carries the time that a timer asked for by its update
// counts from.
template <class Msg>
struct Posted {
  Msg msg;
  std::stop_token from{};
  std::optional<Clock::time_point> paceFrom{};
  bool report = false;  // a frame's report (see Drawn)
};

// Messages waiting for the loop. Shared with every command still running, so
// a late message after the program ended lands here harmlessly.
template <class Msg>
class Mailbox {
 public:
  std::shared_ptr<term::Wakeup> wake = std::make_shared<term::Wakeup>();

  void push(Msg msg, std::stop_token from = {}) {
    if (enqueue(Posted<Msg>{std::move(msg), std::move(from)})) wake->notify();
  }
  // From the loop thread itself, which takes the mailbox before it sleeps
  // again: nothing needs waking.
  void pushFromLoop(Msg msg, std::optional<Clock::time_point> paceFrom) {
    enqueue(Posted<Msg>{std::move(msg), {}, paceFrom});
  }
  // A frame's report: the loop wakes to apply it, but draws nothing for it.
  void pushReport(Msg msg) {
    if (enqueue(Posted<Msg>{std::move(msg), {}, {}, true})) wake->notify();
  }
  std::deque<Posted<Msg>> takeAll() {
    std::deque<Posted<Msg>> out;
    std::lock_guard lk(mu_);
    out.swap(queue_);
    return out;
  }
  void setClosed(bool closed) {
    std::lock_guard lk(mu_);
    closed_ = closed;
    if (closed) queue_.clear();
  }

 private:
  bool enqueue(Posted<Msg> p) {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(p));
    return true;
  }

  std::mutex mu_;
  std::deque<Posted<Msg>> queue_;
  bool closed_ = false;
};

// A command's function as the worker runs it: its message, if any, goes to
// the mailbox; an exception drops the message and stays here.
template <class Msg>
std::function<void()> delivering(std::shared_ptr<Mailbox<Msg>> box, typename Cmd<Msg>::Fn fn) {
  return [box = std::move(box), fn = std::move(fn)] {
    std::optional<Msg> m;
    try {
      m = fn();
    } catch (...) {
      return;
    }
    if (m) box->push(std::move(*m));
  };
}

// A timer's function as the loop fires it, like `delivering`; the message
// keeps the time that its successor counts from.
template <class Msg>
TimerQueue::Fire deliveringTick(std::shared_ptr<Mailbox<Msg>> box, typename Cmd<Msg>::TickFn fn) {
  return [box = std::move(box), fn = std::move(fn)](int64_t periods, Clock::time_point from) {
    std::optional<Msg> m;
    try {
      m = fn(periods);
    } catch (...) {
      return;
    }
    if (m) box->pushFromLoop(std::move(*m), from);
  };
}

// A run command: its function on a thread of `tasks`, its message, if any,
// to the mailbox.
template <class Msg>
void startRun(TaskSet& tasks, std::shared_ptr<Mailbox<Msg>> box, typename Cmd<Msg>::Fn fn) {
  if (!fn) return;
  tasks.start({}, [job = delivering<Msg>(std::move(box), std::move(fn))](std::stop_token) { job(); });
}

// A task's body on its thread: what it sends is filed under its stop token,
// so that nothing it sends once stopped reaches the model.
template <class Msg>
std::function<void(std::stop_token)> taskBody(std::shared_ptr<Mailbox<Msg>> box,
                                              typename Cmd<Msg>::TaskFn fn) {
  return [box = std::move(box), fn = std::move(fn)](std::stop_token st) {
    const typename Cmd<Msg>::Send send = [box, st](Msg m) { box->push(std::move(m), st); };
    fn(st, send);
  };
}

// The model's view as a frame and its report: a view that returns only text
// tags no row, and one that returns no Drawn reports nothing.
template <class Msg, class Model>
Drawn<Msg> drawnOf(Model& model) {
  using View = std::decay_t<decltype(model.View())>;
  if constexpr (std::is_same_v<View, Drawn<Msg>>)
    return model.View();
  else if constexpr (std::is_same_v<View, Frame>)
    return {model.View(), std::nullopt};
  else
    return {Frame{model.View(), {}}, std::nullopt};
}

inline std::string failure(const char* where, std::exception_ptr e) {
  std::string text = std::string("program failed in ") + where;
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    text += ": ";
    text += ex.what();
  } catch (...) {
  }
  return text;
}

}  // namespace detail

template <class Model, class Msg>
class Program {
 public:
  explicit Program(Model& model, Options opts = {})
      : model_(model), opts_(opts), box_(std::make_shared<detail::Mailbox<Msg>>()) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Queues a message for the loop. Safe from any thread, also before run()
  // (delivered once it starts) and after it (dropped).
  void post(Msg msg) { box_->push(std::move(msg)); }

  // Runs until the model asks to quit. An error text when the terminal
  // cannot be used (for example when input is not a terminal) or the
  // model failed; the terminal is restored either way.
  std::optional<std::string> run() {
    detail::Runtime rt(opts_, box_->wake, tasks_);
    box_->setClosed(false);
    quit_ = false;
    error_.reset();
    lastFrame_ = {};
    report_.reset();
    reportQueued_ = false;
    if (auto err = rt.open()) return err;
    rt_ = &rt;

    try {
      execute(model_.Init());
    } catch (...) {
      fail("Init", std::current_exception());
    }

    detail::Hooks hooks;
    hooks.input = [this](const term::Event& ev) {
      if (const auto* mouse = std::get_if<term::Mouse>(&ev)) {
        MouseMsg m;
        static_cast<term::Mouse&>(m) = *mouse;
        m.rowTag = lastFrame_.tagAt(mouse->y);
        box_->push(Msg(std::move(m)));
      } else {
        box_->push(Msg(std::get<term::Key>(ev)));
      }
    };
    hooks.resized = [this](term::Size s) { box_->push(Msg(WindowSizeMsg{s.width, s.height})); };
    hooks.drain = [this] { return drain(); };
    // Only the row tags are kept: the frame's text goes to the renderer,
    // which keeps what it wrote.
    hooks.view = [this]() -> std::string {
      try {
        Drawn<Msg> d = detail::drawnOf<Msg>(model_);
        lastFrame_.rowTags = std::move(d.frame.rowTags);
        if (d.report) queueReport(std::move(*d.report));
        return std::move(d.frame.text);
      } catch (...) {
        fail("View", std::current_exception());
        lastFrame_.rowTags.clear();
        return {};
      }
    };

    // A model that has a last word on an ending signal says it (a turn under
    // way is stopped and saved, say); the commands it returns run as usual,
    // and its saves are finished as the program ends.
    hooks.ending = [this](int sig) {
      if constexpr (requires { model_.Ending(sig); }) {
        try {
          execute(model_.Ending(sig));
        } catch (...) {
          fail("Ending", std::current_exception());
        }
      }
    };
    auto err = rt.loop(hooks);
    rt_ = nullptr;
    rt.close();
    box_->setClosed(true);
    if (err) return err;
    return error_;
  }

  // Tasks still running after run() returned: they did not stop within the
  // bound. The destructor waits for them; an owner that must not wait ends
  // the process instead (endProcess).
  size_t tasksLeft() { return tasks_.running(); }

 private:
  void fail(const char* where, std::exception_ptr e) {
    if (!error_) error_ = detail::failure(where, e);
    quit_ = true;
  }

  // The report goes to the mailbox once its frame is written; a later
  // frame's report replaces one still waiting for that.
  void queueReport(Msg report) {
    report_ = std::move(report);
    if (reportQueued_) return;
    reportQueued_ = true;
    rt_->afterFrame([this] {
      reportQueued_ = false;
      if (report_) box_->pushReport(std::move(*report_));
      report_.reset();
    });
  }

  detail::Hooks::Drained drain() {
    detail::Hooks::Drained d;
    // Messages that the updates themselves queue (a window size, say) are
    // applied in the same pass; the bound keeps a flood of posts from
    // holding the frame back for ever.
    for (int pass = 0; pass < 8 && !quit_; ++pass) {
      auto msgs = box_->takeAll();
      if (msgs.empty()) break;
      for (auto& m : msgs) {
        // Checked here, on the loop thread that stops tasks, so nothing a
        // task sends after the update that stopped it is applied.
        if (m.from.stop_requested()) continue;
        if (!m.report) {
          d.applied = true;
          if (!m.paceFrom) rt_->cutTimersShort();
        }
        rt_->paceFrom(m.paceFrom);
        try {
          execute(model_.Update(m.msg));
        } catch (...) {
          fail("Update", std::current_exception());
        }
        rt_->paceFrom(std::nullopt);
        if (quit_) break;
      }
    }
    d.quit = quit_;
    return d;
  }

  void startTask(Cmd<Msg> cmd) {
    if (!cmd.task) return;
    if (rt_->tasks().start(std::move(cmd.key), detail::taskBody<Msg>(box_, std::move(cmd.task))))
      return;
    if (!cmd.fn) return;
    try {
      if (auto m = cmd.fn()) box_->push(std::move(*m));
    } catch (...) {
      fail("a task's start", std::current_exception());
    }
  }

  void execute(Cmd<Msg> cmd) {
    using Kind = typename Cmd<Msg>::Kind;
    switch (cmd.kind) {
      case Kind::none:
        return;
      case Kind::run:
        detail::startRun<Msg>(rt_->tasks(), box_, std::move(cmd.fn));
        return;
      case Kind::task:
        startTask(std::move(cmd));
        return;
      case Kind::stop:
        rt_->tasks().stop(cmd.key);
        return;
      case Kind::batch:
        for (auto& c : cmd.children) execute(std::move(c));
        return;
      case Kind::timer:
        if (!cmd.ticked) return;
        rt_->addTimer(cmd.delay, cmd.periods,
                      detail::deliveringTick<Msg>(box_, std::move(cmd.ticked)));
        return;
      case Kind::afterFrame:
        if (!cmd.fn) return;
        rt_->afterFrame(detail::delivering<Msg>(box_, std::move(cmd.fn)));
        return;
      case Kind::quit:
        quit_ = true;
        return;
      case Kind::wakeTimers:
        rt_->cutTimersShort();
        return;
      case Kind::suspend:
        rt_->suspend();
        return;
      case Kind::enterAltScreen:
        rt_->enterAltScreen();
        return;
      case Kind::queued:
        if (cmd.fn) rt_->queues().push(cmd.key, detail::delivering<Msg>(box_, std::move(cmd.fn)));
        return;
      case Kind::write:
        rt_->write(cmd.bytes);
        return;
      case Kind::windowSize: {
        auto s = rt_->size();
        box_->push(Msg(WindowSizeMsg{s.width, s.height}));
        return;
      }
    }
  }

  Model& model_;
  Options opts_;
  std::shared_ptr<detail::Mailbox<Msg>> box_;
  detail::Runtime* rt_ = nullptr;
  bool quit_ = false;
  std::optional<std::string> error_;
  // The row tags of the frame last written, for the mouse (no text).
  Frame lastFrame_;
  // The report of the frame last drawn, until that frame is written.
  std::optional<Msg> report_;
  bool reportQueued_ = false;
  // Declared last, so its threads are joined before anything else goes.
  detail::TaskSet tasks_;
};

}  // namespace tea
