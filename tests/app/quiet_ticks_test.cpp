// Sleeping through quiet ticks: a model ticked the way the runtime ticks it
// (one message for a quiet stretch, fired early when something else comes)
// draws the same frames as one ticked every 90 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_init.h"
#include "input_fixture.h"
#include "state/budget.h"
#include "state/config.h"
#include "support/temp_home.h"
#include "ui/home.h"

namespace {

using namespace std::chrono_literals;
using inputtest::localTime;
using Clock = std::chrono::system_clock;

class QuietTicksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    dataDir_ = makeDataDir();
  }
  testsupport::TempHome sandbox_{"quiet"};
  std::string dataDir_;  // the data folder, as the program works it out from HOME
};

void fillTranscript(App& app, int entries) {
  for (int i = 0; i < entries; ++i)
    app.msgs.push_back(
        ChatMsg{.kind = i % 2 ? MsgKind::assistant : MsgKind::user, .text = "entry " + std::to_string(i)});
}

// The same session twice on one simulated clock. `every` takes a message per
// tick and is drawn after each; `coalesced` takes the periods its last tick
// command asked to sleep through in one message, or what has passed of them
// when something else happens first, as the runtime delivers them. Each is
// drawn from screens kept beside it, and each frame is reported to it.
struct Twin {
  std::shared_ptr<Clock::time_point> now;
  App every, coalesced;
  ui::ScreenView everyView, coalescedView;
  int64_t at = 0;     // ticks since the start
  int64_t armed = 0;  // the tick at which `coalesced`'s timer started
  int64_t quiet = 1;  // the periods it may sleep through
  int64_t wakes = 0;
  std::vector<std::string> everyFrames, coalescedFrames;  // each frame that differs from the last

  Twin(const std::string& dataDir, Clock::time_point start)
      : now(std::make_shared<Clock::time_point>(start)) {
    every = newApp("guest", dataDir, [now = now] { return *now; });
    coalesced = newApp("guest", dataDir, [now = now] { return *now; });
    every.w = coalesced.w = 100;
    every.h = coalesced.h = 24;
    drawEvery();
    drawCoalesced();
  }

  // A frame of `app` from `view`, kept when it differs from the last, and
  // its report handed to the app as the runtime does; the command that the
  // report asks for.
  static Cmd draw(App& app, ui::ScreenView& view, std::vector<std::string>& frames) {
    std::string frame = view.frame(app).text;
    if (frames.empty() || frames.back() != frame) frames.push_back(std::move(frame));
    return app.Update(view.shown(app));
  }
  void drawEvery() { draw(every, everyView, everyFrames); }
  // A report that wakes the quiet timers ends the stretch as any other
  // message does.
  void drawCoalesced() {
    if (draw(coalesced, coalescedView, coalescedFrames).kind == Cmd::Kind::wakeTimers)
      quiet = std::min(quiet, at - armed + 1);
  }

  void wake(int64_t passed) {
    Cmd next = coalesced.Update(TickMsg{.n = coalesced.tick, .ticks = passed});
    ASSERT_EQ(next.kind, Cmd::Kind::timer);
    armed = at;
    quiet = next.periods;
    ++wakes;
    drawCoalesced();
    ASSERT_EQ(coalesced.tick, every.tick);
    EXPECT_EQ(coalesced.View().text, every.View().text) << "at tick " << at;
  }

  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      ++at;
      *now += 90ms;
      every.Update(TickMsg{.n = every.tick});
      drawEvery();
      if (at - armed == quiet) wake(quiet);
    }
  }

  // Something other than a tick, applied to both.
  void happen(const std::function<void(App&)>& change) {
    if (at > armed) wake(at - armed);
    change(every);
    drawEvery();
    // The runtime ends the stretch with the period in progress, so the
    // model chooses again at the next tick.
    quiet = std::min(quiet, at - armed + 1);
    change(coalesced);
    drawCoalesced();
  }
};

void key(App& app, const std::string& runes) {
  app.Update(tea::KeyMsg{.type = tea::keyRunes, .runes = runes});
}

TEST_F(QuietTicksTest, CoalescedTicksDrawTheFramesOfEveryTick) {
  // Shortly before midnight, so the day ends during a quiet stretch.
  Twin t(dataDir_, localTime(2026, 3, 9, 23, 59, 45));
  t.ticks(10);  // the home screen moves on every tick
  t.happen([](App& a) {
    a.screen = Screen::chat;
    fillTranscript(a, 60);
  });
  t.ticks(30);
  t.happen([](App& a) { key(a, "h"); });
  t.ticks(2);
  t.happen([](App& a) { key(a, "i"); });
  t.ticks(7);
  // A charge: the meter counts down, then flashes, then rests.
  t.happen([](App& a) {
    a.meter.used = 700;
    a.meter.target = dailyBudget - 700;
    a.meter.flash = 700;
    a.meter.animating = true;
  });
  t.ticks(130);  // past midnight (tick 167), where the meter fills up again
  t.happen([](App& a) { a.turn.send(); });
  t.ticks(15);
  t.happen([](App& a) { a.turn.end(); });
  t.ticks(9);
  t.happen([](App& a) { a.Update(tea::KeyMsg{.type = "ctrl+l"}); });  // the dim diamond shows
  t.ticks(20);

  EXPECT_EQ(t.every.meter.day, "2026-03-10");
  EXPECT_EQ(t.coalesced.meter.display, dailyBudget);
  EXPECT_EQ(t.coalescedFrames, t.everyFrames);
  // Far fewer wake-ups than ticks, though every moving stretch had all.
  EXPECT_LT(t.wakes, t.at * 3 / 4);
}

TEST_F(QuietTicksTest, WhatMovesOnScreenKeepsTheNinetyMillisecondTick) {
  struct Case {
    const char* name;
    std::function<void(App&)> set;
    int64_t want;  // before the next tick
    bool moving;
  };
  const Case cases[] = {
      {"home screen", [](App& a) { a.screen = Screen::home; }, 1, true},
      {"spinner", [](App& a) { a.turn.send(); }, 1, true},
      {"meter countdown", [](App& a) { a.meter.animating = true; }, 1, true},
      {"meter flash", [](App& a) { a.meter.flashTicks = 3; }, 1, true},
      {"dim diamond under a short transcript", [](App& a) { a.msgs.clear(); }, 1, true},
      {"idle, cursor turns in 6", [](App&) {}, 6, false},
      {"idle, cursor turns in 2", [](App& a) { a.tick = 10; }, 2, false},
      {"idle, cursor turns in 1", [](App& a) { a.tick = 17; }, 1, false},
  };
  for (const auto& c : cases) {
    App app = newApp("guest", dataDir_, [] { return localTime(2026, 3, 9, 12, 0); });
    app.screen = Screen::chat;
    app.w = 100;
    app.h = 24;
    fillTranscript(app, 60);
    c.set(app);
    // The frame after the change is reported before the next tick.
    ui::ScreenView view;
    view.frame(app);
    app.Update(view.shown(app));
    EXPECT_EQ(quietTicks(app), c.want) << c.name;
    const Cmd next = app.Update(TickMsg{});
    ASSERT_EQ(next.kind, Cmd::Kind::timer) << c.name;
    EXPECT_EQ(next.delay, 90ms) << c.name;
    EXPECT_EQ(next.periods, c.moving ? 1 : quietTicks(app)) << c.name;
  }
}

TEST_F(QuietTicksTest, TheEndOfTheDayCutsAQuietStretchShort) {
  // 0.2 s before midnight: the third tick is the first of the new day.
  App app = newApp("guest", dataDir_, [] { return localTime(2026, 3, 10, 0, 0) - 200ms; });
  app.screen = Screen::chat;
  app.w = 100;
  app.h = 24;
  fillTranscript(app, 60);
  EXPECT_EQ(ui::ticksUntilCursorTurns(app.tick), 6);
  EXPECT_EQ(quietTicks(app), 3);
}

}  // namespace
