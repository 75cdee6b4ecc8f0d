// Commands: deferred actions that the runtime carries out off the loop and
// that yield at most one message. A default-constructed Cmd is "no command".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tea {

template <class Msg>
struct Cmd {
  enum class Kind { none, run, batch, timer, quit, enterAltScreen, windowSize };
  using Fn = std::function<std::optional<Msg>()>;

  Kind kind = Kind::none;
  Fn fn;                                // run and timer: what yields the message
  std::vector<Cmd> children;            // batch
  std::chrono::milliseconds delay{0};   // timer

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
template <class Msg>
Cmd<Msg> tick(std::chrono::milliseconds delay, typename Cmd<Msg>::Fn fn) {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::timer;
  c.delay = delay;
  c.fn = std::move(fn);
  return c;
}

template <class Msg>
Cmd<Msg> quit() {
  Cmd<Msg> c;
  c.kind = Cmd<Msg>::Kind::quit;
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

}  // namespace tea
