#include "tea/runtime.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "tea/program.h"

namespace tea::detail {

Runtime::Runtime(const Options& opts, std::shared_ptr<term::Wakeup> wake, TaskSet& tasks)
    : inFd_(opts.inFd),
      altScreen_(opts.altScreen),
      mouse_(opts.mouseCellMotion),
      paste_(opts.bracketedPaste),
      frameGap_(opts.maxFps > 0 ? std::chrono::nanoseconds(std::chrono::seconds(1)) / opts.maxFps
                                : std::chrono::nanoseconds(0)),
      wake_(std::move(wake)),
      onEnd_(opts.onEnd),
      term_(opts.inFd, opts.outFd),
      renderer_(opts.profile),
      tasks_(tasks) {}

Runtime::~Runtime() {
  close();
}

std::optional<std::string> Runtime::open() {
  if (!wake_ || !wake_->ok())
    return "could not start the event loop: " + std::string(std::strerror(errno));
  if (auto err = takeTerminal()) return err;
  if (!signals_.install()) {
    term_.restore();
    return std::string("could not start the event loop: another program is running");
  }
  open_ = true;
  return std::nullopt;
}

std::optional<std::string> Runtime::takeTerminal() {
  if (auto err = term_.open()) return err;
  if (altScreen_) term_.enterAltScreen();
  term_.hideCursor();
  if (mouse_) term_.enableMouse();
  if (paste_) term_.enableBracketedPaste();
  auto s = term_.size();
  renderer_.resize(s.width, s.height);
  renderer_.invalidate();
  return std::nullopt;
}

std::optional<std::string> Runtime::suspendNow(const Hooks& hooks) {
  suspendWanted_ = false;
  if (!signals_.canSuspend()) return std::nullopt;
  term_.restore();
  // Tasks go on while we are stopped; their messages wait in the mailbox.
  term::SignalWatch::stopProcess();
  if (auto err = takeTerminal()) return "lost the terminal: " + *err;
  // The window may have changed meanwhile; resize also repaints it all.
  hooks.resized(term_.size());
  return std::nullopt;
}

void Runtime::close() {
  if (!open_) return;
  open_ = false;
  if (!term_.inAltScreen() && renderer_.rows() > 0) {
    // Leave the last frame on the main screen and the prompt below it.
    term_.write("\x1b[" + std::to_string(renderer_.rows()) + ";1H\r\n");
  }
  term_.restore();
  signals_.uninstall();
  // Before the tasks are waited for: the hook may end what they wait on.
  if (onEnd_) onEnd_();
  // What was queued (the saves) is not lost with the program: the terminal is
  // already given back while it finishes.
  queues_.drain();
  tasks_.stopAll(taskGrace);
  timers_.clear();
  afterFrame_.clear();
}

void Runtime::addTimer(std::chrono::milliseconds period, int64_t most, TimerQueue::Fire fire) {
  timers_.add(paceFrom_.value_or(Clock::now()), period, most, std::move(fire));
}

void Runtime::afterFrame(std::function<void()> job) {
  afterFrame_.push_back(std::move(job));
}

void Runtime::enterAltScreen() {
  if (!open_ || term_.inAltScreen()) return;
  term_.enterAltScreen();
  renderer_.invalidate();
}

void Runtime::write(std::string_view bytes) {
  if (open_ && !bytes.empty()) term_.write(bytes);
}

void Runtime::draw(const Hooks& hooks) {
  std::string bytes = renderer_.render(hooks.view());
  // Input that came while the frame was made was typed before it could be
  // seen: it goes ahead of what the jobs report about the frame. Input that
  // comes while it is written is taken as typed after it.
  pollfd in{inFd_, POLLIN, 0};
  if (!afterFrame_.empty() && ::poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0)
    readInput(hooks, Clock::now());
  if (!bytes.empty() && !term_.write(bytes)) {
    // Not on screen, or only part of it: the next frame is drawn whole, and
    // what waits for a frame waits for that one.
    renderer_.invalidate();
    return;
  }
  // Taken first: a job may queue the next frame's jobs.
  auto jobs = std::move(afterFrame_);
  afterFrame_.clear();
  for (auto& job : jobs) job();
}

std::optional<std::string> Runtime::readInput(const Hooks& hooks, Clock::time_point now) {
  char buf[16384];
  const ssize_t n = ::read(inFd_, buf, sizeof buf);
  if (n > 0) {
    lastInput_ = now;
    for (const auto& ev : decoder_.feed(std::string_view(buf, static_cast<size_t>(n))))
      hooks.input(ev);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    return "lost the terminal: " + std::string(n == 0 ? "end of input" : std::strerror(errno));
  }
  return std::nullopt;
}

std::optional<std::string> Runtime::loop(const Hooks& hooks) {
  std::optional<Clock::time_point> lastFrame;
  bool dirty = true;  // the first frame is drawn at once

  while (true) {
    tasks_.reap();
    auto drained = hooks.drain();
    if (drained.applied) dirty = true;
    if (drained.quit) {
      if (dirty) draw(hooks);
      return std::nullopt;
    }

    if (suspendWanted_) {
      if (auto err = suspendNow(hooks)) return err;
      dirty = true;
    }

    auto now = Clock::now();
    if (dirty && (!lastFrame || now - *lastFrame >= frameGap_)) {
      draw(hooks);
      lastFrame = now;
      dirty = false;
    }

    // Sleep until the earliest of: a timer, the decoder's time-out, the next
    // frame slot (only when one is owed), or something to read.
    std::optional<Clock::time_point> wakeAt;
    auto earliest = [&](Clock::time_point t) {
      if (!wakeAt || t < *wakeAt) wakeAt = t;
    };
    if (auto due = timers_.nextDue()) earliest(*due);
    if (auto limit = decoder_.waitLimit()) earliest((lastInput_ ? *lastInput_ : now) + *limit);
    if (dirty && lastFrame) earliest(*lastFrame + frameGap_);
    int timeoutMs = -1;
    if (wakeAt) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
      timeoutMs = left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000));
    }

    pollfd fds[3] = {{inFd_, POLLIN, 0}, {wake_->fd(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
    int ready = poll(fds, 3, timeoutMs);
    if (ready < 0 && errno != EINTR)
      return "event loop failed: " + std::string(std::strerror(errno));
    now = Clock::now();

    // First, so that periods which ended before this wake reach the model
    // ahead of what woke it. A timer sleeping through quiet periods fires
    // early when anything else woke the loop: input, a message, a signal or
    // the decoder's time-out.
    const auto limit = decoder_.waitLimit();
    const bool expiring = limit && lastInput_ && now - *lastInput_ >= *limit;
    timers_.fire(now, ready > 0 || expiring);

    if (ready > 0 && fds[2].revents) {
      auto sig = signals_.take();
      if (sig.terminate) {
        if (hooks.ending) hooks.ending(sig.terminate);
        close();
        term::reraise(sig.terminate);
      }
      if (sig.resized || sig.continued) {
        // After a stop we did not make ourselves, the screen may hold
        // anything: it is repainted whole.
        auto s = term_.size();
        renderer_.resize(s.width, s.height);
        if (sig.continued) renderer_.invalidate();
        hooks.resized(s);
        dirty = true;
      }
      if (sig.suspend) suspendWanted_ = true;
    }
    if (ready > 0 && fds[1].revents) wake_->drain();
    if (ready > 0 && fds[0].revents) {
      if (auto err = readInput(hooks, now)) return err;
    }
    if (auto limit = decoder_.waitLimit(); limit && lastInput_ && now - *lastInput_ >= *limit) {
      for (const auto& ev : decoder_.expire()) hooks.input(ev);
      lastInput_ = now;
    }
  }
}

}  // namespace tea::detail
