// The loop without a terminal: messages reach the model one at a time on the
// loop thread and the hook sees the model after each; tasks, stops, timers
// and quitting work as in the full program; an ending signal goes to its
// hook, and the run ends its tasks.
#include "tea/headless.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Ping {
  int n = 0;
};
struct Boom {};
using Msg = std::variant<tea::KeyMsg, tea::MouseMsg, tea::WindowSizeMsg, Ping, Boom>;
using Cmd = tea::Cmd<Msg>;

struct Model {
  std::vector<int> pings;
  std::thread::id loopThread;
  std::function<Cmd(Model&, int)> onPing;

  Cmd Update(const Msg& m) {
    loopThread = std::this_thread::get_id();
    if (std::holds_alternative<Boom>(m)) throw std::runtime_error("boom");
    if (const auto* p = std::get_if<Ping>(&m)) {
      pings.push_back(p->n);
      if (onPing) return onPing(*this, p->n);
    }
    return {};
  }
};

using Loop = tea::Headless<Model, Msg>;

// A task that sends `first`, then waits to be stopped and sends `after`
// (which must never arrive), noting that it saw the stop.
Cmd stoppable(std::string key, int first, int after, std::atomic<bool>& sawStop) {
  return tea::task<Msg>(std::move(key), [=, &sawStop](std::stop_token st, const Cmd::Send& send) {
    send(Ping{first});
    for (int i = 0; i < 1000 && !st.stop_requested(); ++i) std::this_thread::sleep_for(5ms);
    sawStop = st.stop_requested();
    send(Ping{after});
  });
}

TEST(Headless, RunsTasksTimersAndStopsAndTheHookSeesEveryMessage) {
  Model model;
  std::atomic<bool> sawStop{false};
  std::vector<std::string> seen;  // what the hook saw, in order
  model.onPing = [&](Model&, int n) -> Cmd {
    if (n == 1) return tea::batch<Msg>({tea::stop<Msg>("slow"), tea::tick<Msg>(20ms, [] {
                                          return std::optional<Msg>(Ping{2});
                                        })});
    if (n == 2) return tea::run<Msg>([] { return std::optional<Msg>(Ping{3}); });
    return {};
  };
  Loop::Hooks hooks;
  hooks.updated = [&](Model& m, const Msg* msg) -> Cmd {
    seen.push_back(msg ? "ping " + std::to_string(std::get<Ping>(*msg).n) : "start");
    return m.pings.size() == 3 ? tea::quit<Msg>() : Cmd{};
  };
  Loop loop(model, std::move(hooks));
  const auto err = loop.run([&](Model&) {
    return tea::batch<Msg>({stoppable("slow", 1, 99, sawStop), tea::enterAltScreen<Msg>(),
                            tea::windowSize<Msg>(), tea::suspend<Msg>()});
  });
  EXPECT_FALSE(err.has_value()) << *err;
  EXPECT_EQ(model.pings, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(seen, (std::vector<std::string>{"start", "ping 1", "ping 2", "ping 3"}));
  EXPECT_EQ(model.loopThread, std::this_thread::get_id());
  EXPECT_TRUE(sawStop);
}

// A queued command still running when the run quits ends first, and what it
// reports reaches the model and the hook: a run without a screen has no
// other way to tell it.
TEST(Headless, WhatAQueuedCommandReportsAfterTheQuitStillReachesTheModel) {
  Model model;
  std::vector<std::string> seen;
  Loop::Hooks hooks;
  hooks.updated = [&](Model&, const Msg* msg) -> Cmd {
    seen.push_back(msg ? "ping " + std::to_string(std::get<Ping>(*msg).n) : "start");
    return {};
  };
  Loop loop(model, std::move(hooks));
  const auto err = loop.run([&](Model&) {
    return tea::batch<Msg>({tea::queued<Msg>("save",
                                             [] {
                                               std::this_thread::sleep_for(100ms);
                                               return std::optional<Msg>(Ping{1});
                                             }),
                            tea::queued<Msg>("save", [] { return std::optional<Msg>(Ping{2}); }),
                            tea::quit<Msg>()});
  });
  EXPECT_FALSE(err.has_value()) << *err;
  EXPECT_EQ(model.pings, (std::vector<int>{1, 2}));
  EXPECT_EQ(seen, (std::vector<std::string>{"start", "ping 1", "ping 2"}));
}

TEST(Headless, AnEndingSignalGoesToItsHookAndTheRunEndsItsTasks) {
  Model model;
  std::atomic<bool> sawStop{false};
  int endingSig = 0;
  bool endedBeforeStop = false;
  model.onPing = [](Model&, int n) -> Cmd {
    // The loop is running and the task waits: the signal comes now.
    if (n == 1) ::kill(::getpid(), SIGTERM);
    return {};
  };
  Loop::Hooks hooks;
  hooks.ending = [&](Model&, int sig) {
    endingSig = sig;
    return tea::quit<Msg>();
  };
  hooks.onEnd = [&] { endedBeforeStop = !sawStop; };
  Loop loop(model, std::move(hooks));
  const auto err = loop.run([&](Model&) { return stoppable("slow", 1, 99, sawStop); });
  EXPECT_FALSE(err.has_value()) << *err;
  EXPECT_EQ(endingSig, SIGTERM);
  EXPECT_TRUE(endedBeforeStop);
  EXPECT_TRUE(sawStop) << "the task was not stopped";
  EXPECT_EQ(model.pings, (std::vector<int>{1}));
  // The signal's own disposition is back once the run has ended.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A task that ignores its stop is still running when the run returns: the
// loop keeps its thread, and the owner ends the process with its status
// rather than destroy anything under it, with what it wrote still flushed.
TEST(HeadlessDeathTest, ATaskThatWillNotStopIsLeftForTheProcessToEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto endedWithATaskLeft = [] {
    Model model;
    model.onPing = [](Model&, int) { return tea::quit<Msg>(); };
    Loop loop(model, {});
    const auto err = loop.run([](Model&) {
      return tea::task<Msg>("stubborn", [](std::stop_token, const Cmd::Send& send) {
        send(Ping{1});
        for (int i = 0; i < 3000; ++i) std::this_thread::sleep_for(10ms);
      });
    });
    // Held in the stream's buffer until the process ends.
    static char buf[256];
    std::setvbuf(stderr, buf, _IOFBF, sizeof buf);
    std::fprintf(stderr, "run ended %s, tasks left: %zu", err ? "badly" : "well", loop.tasksLeft());
    if (loop.tasksLeft() > 0) tea::endProcess(7);
    std::exit(0);
  };
  EXPECT_EXIT(endedWithATaskLeft(), testing::ExitedWithCode(7), "run ended well, tasks left: 1");
}

// A task left running may be inside a call on a stream of the C library
// (here a read from a pipe that never comes), holding that stream's lock:
// ending the process must not wait for it. The alarm bounds the child.
TEST(HeadlessDeathTest, EndingTheProcessDoesNotWaitForAStreamATaskHolds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto endedWithATaskInARead = [] {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    FILE* in = ::fdopen(fds[0], "r");
    Model model;
    model.onPing = [](Model&, int) { return tea::quit<Msg>(); };
    Loop loop(model, {});
    loop.run([in](Model&) {
      return tea::task<Msg>("reader", [in](std::stop_token, const Cmd::Send& send) {
        send(Ping{1});
        char buf[64];
        (void)std::fgets(buf, sizeof buf, in);
      });
    });
    ::alarm(3);
    if (loop.tasksLeft() > 0) tea::endProcess(7);
    std::exit(0);
  };
  EXPECT_EXIT(endedWithATaskInARead(), testing::ExitedWithCode(7), "");
}

TEST(Headless, AFailingUpdateEndsTheRunWithItsError) {
  Model model;
  Loop loop(model, {});
  const auto err = loop.run([](Model&) {
    return tea::run<Msg>([] { return std::optional<Msg>(Boom{}); });
  });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "program failed in Update: boom");
}

}  // namespace
