// Charging the day's tokens as the model holds them, and the meter's
// countdown and flash that follow a charge.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/saves.h"
#include "core/tokens.h"
#include "state/budget.h"
#include "state/state_env.h"
#include "support/queued.h"
#include "ui/meter.h"

namespace {

using Budget = TempHome;
using ui::stepTokenAnim;

// Expected file contents are built with this key, so they match the day a charge made now is
// stored under.
std::string today() { return todayKey(std::chrono::system_clock::now()); }

// A fresh model as newApp leaves it after loadUsage gave `used` for today,
// keeping its files in `dataDir`.
App appWith(const std::string& dataDir, int64_t used) {
  App app;
  app.dataDir = dataDir;
  app.meter.used = used;
  app.meter.day = today();
  // The rest stops at zero: with 40000 used it would otherwise be -5000. Display and target start
  // equal, so the meter is at rest until a charge.
  app.meter.display = app.meter.target = std::max<int64_t>(dailyBudget - used, 0);
  return app;
}

// Makes the saves of the charges, as the runtime does off the loop, and
// settles the meter with the day's count they report. Whether all were saved.
bool saveCharges(App& app) {
  bool ok = true;
  for (const Msg& m : testsupport::runQueued<Msg>(takeSaves(app)).msgs)
    if (const auto* saved = std::get_if<ChargeSavedMsg>(&m)) {
      // The meter is settled even if the save failed; only the returned flag records the failure.
      // With no save reported the result stays true.
      app.meter.settle(saved->day, saved->used);
      ok = saved->result.ok() && ok;
    }
  return ok;
}

// Charges n tokens and makes the save at once.
void charge(App& app, int64_t n) {
  // The charge changes the model first; the save then reports the day's count, which settles the
  // meter. Tests that call this helper see the state after both steps.
  deductTokens(app, n);
  saveCharges(app);
}

// Ticks until the countdown ends; bounded so a fault cannot hang the test.
int ticksToFinish(App& app) {
  // The returned number includes the tick that ends the countdown.
  int ticks = 0;
  while (app.meter.animating && ticks < 100000) {
    stepTokenAnim(app.meter);
    ++ticks;
  }
  return ticks;
}

TEST(TokRemaining, Table) {
  struct Case {
    int64_t used;
    int64_t left;
  };
  const Case cases[] = {{0, 35000}, {1, 34999}, {30000, 5000}, {35000, 0}, {40000, 0}};
  for (const auto& c : cases) {
    App app;
    app.meter.used = c.used;
    EXPECT_EQ(tokRemaining(app), c.left) << "used " << c.used;
  }
}

TEST_F(Budget, LoadedCountOfTodayLeavesTheRest) {
  writeRaw("usage.json", R"({"day":")" + today() + R"(","used":30000})");
  auto [used, day] = loadUsage(dir, today());
  App app = appWith(dir, used);
  EXPECT_EQ(tokRemaining(app), 5000);
}

TEST_F(Budget, ChargeOf700CountsDownIn40Ticks) {
  App app = appWith(dir, 0);
  charge(app, 700);
  EXPECT_EQ(app.meter.used, 700);
  EXPECT_EQ(app.session.tokens, 700);
  EXPECT_EQ(app.meter.target, 34300);
  EXPECT_EQ(app.meter.display, 35000);
  EXPECT_EQ(app.meter.flash, 700);
  EXPECT_EQ(app.meter.flashTicks, 0);
  EXPECT_TRUE(app.meter.animating);
  EXPECT_EQ(readRaw("usage.json"), R"({"day":")" + today() + R"(","used":700})");

  // Each tick takes a seventh of the gap, rounded down but at least one. The gap of 700 gives 100
  // and the next one of 600 gives 85, hence 34900 and 34815. The steps shrink until the gap is 12
  // after tick 28, and the last 12 ticks take one each, which makes 40.
  stepTokenAnim(app.meter);
  EXPECT_EQ(app.meter.display, 34900);
  stepTokenAnim(app.meter);
  EXPECT_EQ(app.meter.display, 34815);
  EXPECT_EQ(app.meter.flashTicks, 0) << "the flash waits for the countdown";

  int more = ticksToFinish(app);
  EXPECT_EQ(2 + more, 40);
  EXPECT_EQ(app.meter.display, 34300);
  EXPECT_EQ(app.meter.flashTicks, 33) << "not decreased on the finishing tick";
  // The flash loses its first tick here, on the tick after the one that ended the countdown.
  stepTokenAnim(app.meter);
  EXPECT_EQ(app.meter.flashTicks, 32);
}

TEST_F(Budget, ChargeOf10StepsByOneAndEndsOnTheTenthTick) {
  App app = appWith(dir, 0);
  charge(app, 10);
  // A seventh of 10 rounds down to 1, which is also the least step. Nine ticks leave a gap of one,
  // and the tenth both closes it and starts the flash.
  for (int i = 1; i <= 9; ++i) {
    stepTokenAnim(app.meter);
    EXPECT_EQ(app.meter.display, 35000 - i) << "tick " << i;
    EXPECT_TRUE(app.meter.animating) << "tick " << i;
  }
  stepTokenAnim(app.meter);
  EXPECT_FALSE(app.meter.animating);
  EXPECT_EQ(app.meter.display, 34990);
  EXPECT_EQ(app.meter.flashTicks, 33);
}

TEST_F(Budget, ChargeOf50000CapsTheDayAndFlashesAfter65Ticks) {
  App app = appWith(dir, 0);
  app.session.tokens = 100;
  charge(app, 50000);
  // The day's count stops at the budget, but the flash and the session total take the full 50000,
  // so the session can hold more tokens than the day shows.
  EXPECT_EQ(app.meter.used, 35000);
  EXPECT_EQ(app.meter.target, 0);
  EXPECT_EQ(app.meter.flash, 50000);
  EXPECT_EQ(app.session.tokens, 50100);
  EXPECT_EQ(tokRemaining(app), 0);
  // The gap starts at 35000 and the first step is 5000. It is down to 12 after 53 ticks, and 12
  // single steps bring the count to 65.
  EXPECT_EQ(ticksToFinish(app), 65);
  EXPECT_EQ(app.meter.display, 0);
  for (int i = 0; i < 33; ++i) {
    EXPECT_EQ(app.meter.flashTicks, 33 - i);
    stepTokenAnim(app.meter);
  }
  EXPECT_EQ(app.meter.flashTicks, 0);
  stepTokenAnim(app.meter);
  EXPECT_EQ(app.meter.flashTicks, 0);
  EXPECT_EQ(readRaw("usage.json"), R"({"day":")" + today() + R"(","used":35000})");
}

TEST_F(Budget, FirstChargeOfANewDayStartsFromZero) {
  App app;
  app.dataDir = dir;
  // The stored day differs from today, so the charge drops the old 34000 and refills the display
  // to 35000 before the countdown to 34500. The session total is not tied to a day and keeps
  // growing.
  app.meter.day = "2000-01-01";
  app.meter.used = 34000;
  app.meter.display = app.meter.target = 1000;
  app.session.tokens = 34000;
  charge(app, 500);
  EXPECT_EQ(app.meter.day, today());
  EXPECT_EQ(app.meter.used, 500);
  EXPECT_EQ(app.session.tokens, 34500);
  EXPECT_EQ(app.meter.display, 35000);
  EXPECT_EQ(app.meter.target, 34500);
  EXPECT_TRUE(app.meter.animating);
  EXPECT_EQ(readRaw("usage.json"), R"({"day":")" + today() + R"(","used":500})");
  auto [used, day] = loadUsage(dir, today());
  EXPECT_EQ(used, 500);
}

TEST_F(Budget, ChargeWithTheMeterAtZeroFlashesAtOnce) {
  App app = appWith(dir, 35000);
  app.session.tokens = 35000;
  charge(app, 200);
  // Display and target are both zero, so there is no countdown whose end could start the flash;
  // the charge has to start it itself.
  EXPECT_FALSE(app.meter.animating);
  EXPECT_EQ(app.meter.display, 0);
  EXPECT_EQ(app.meter.target, 0);
  EXPECT_EQ(app.meter.used, 35000);
  EXPECT_EQ(app.session.tokens, 35200);
  EXPECT_EQ(app.meter.flash, 200);
  EXPECT_EQ(app.meter.flashTicks, 33);
  stepTokenAnim(app.meter);
  EXPECT_EQ(app.meter.flashTicks, 32);
}

TEST_F(Budget, ChargeDuringACountdownRetargetsIt) {
  App app = appWith(dir, 0);
  charge(app, 700);
  stepTokenAnim(app.meter);
  charge(app, 300);
  // The second charge moves the target to 35000 - 700 - 300 = 34000. The display goes on from
  // 34900 without jumping back, and the flash holds the latest charge, not the sum of both.
  EXPECT_EQ(app.meter.target, 34000);
  EXPECT_EQ(app.meter.display, 34900);
  EXPECT_EQ(app.meter.flash, 300);
  EXPECT_TRUE(app.meter.animating);
  ticksToFinish(app);
  EXPECT_EQ(app.meter.display, 34000);
}

TEST_F(Budget, NonPositiveChargeChangesNothingAndWritesNothing) {
  // The smallest int64_t has no positive counterpart, so code that negated n would overflow on it.
  // The old day is part of the check: an ignored charge must not roll the meter over to today
  // either.
  for (int64_t n : {int64_t{0}, int64_t{-5}, std::numeric_limits<int64_t>::min()}) {
    App app;
    app.dataDir = dir;
    app.meter.day = "2000-01-01";
    app.meter.used = 10;
    app.meter.display = app.meter.target = 34990;
    charge(app, n);
    EXPECT_EQ(app.meter.day, "2000-01-01") << n;
    EXPECT_EQ(app.meter.used, 10) << n;
    EXPECT_EQ(app.session.tokens, 0) << n;
    EXPECT_EQ(app.meter.flash, 0) << n;
    EXPECT_FALSE(app.meter.animating) << n;
    EXPECT_FALSE(std::filesystem::exists(path("usage.json"))) << n;
  }
}

TEST_F(Budget, HugeCountsDoNotOverflow) {
  // Adding 1000 to either count would pass the int64_t maximum, which is undefined behaviour for
  // signed integers. The day's count has to land on the budget and the session total on the
  // maximum.
  App app = appWith(dir, std::numeric_limits<int64_t>::max() - 1);
  app.session.tokens = std::numeric_limits<int64_t>::max() - 1;
  charge(app, 1000);
  EXPECT_EQ(app.meter.used, 35000);
  EXPECT_EQ(app.session.tokens, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(app.meter.display, 0);
}

TEST(StepTokenAnim, IdleMeterOnlyWindsDownTheFlash) {
  App app;
  app.meter.display = app.meter.target = 20000;
  app.meter.flashTicks = 2;
  stepTokenAnim(app.meter);
  EXPECT_EQ(app.meter.flashTicks, 1);
  // The first of these two ticks brings the flash to zero; the second checks that it does not go
  // below.
  stepTokenAnim(app.meter);
  stepTokenAnim(app.meter);
  EXPECT_EQ(app.meter.flashTicks, 0);
  EXPECT_EQ(app.meter.display, 20000);
}

TEST(StepTokenAnim, CountdownAlreadyAtTargetFinishesAtOnce) {
  App app;
  app.meter.display = app.meter.target = 500;
  // The least step of one must not be applied to an empty gap, or the display would fall to 499
  // and pass its target.
  app.meter.animating = true;
  stepTokenAnim(app.meter);
  EXPECT_FALSE(app.meter.animating);
  EXPECT_EQ(app.meter.display, 500);
  EXPECT_EQ(app.meter.flashTicks, 33);
}

// Two copies of the program in one home, each charging 20 replies of 12
// tokens: each charge re-reads the day's count under the lock, so the file
// ends with the sum, and a copy's meter shows the shared count.
TEST_F(Budget, TwoCopiesChargingAtOnceStoreTheSum) {
  std::vector<pid_t> kids;
  for (int k = 0; k < 2; ++k) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // A failed expectation in a child would not reach the parent's test result, so the child
    // reports through its exit status. _exit ends it without running destructors or exit handlers
    // on its copy of the test state.
    if (pid == 0) {
      App app = appWith(dir, 0);
      bool ok = true;
      for (int i = 0; i < 20; ++i) {
        deductTokens(app, 12);
        ok = saveCharges(app) && ok;
      }
      ::_exit(ok && app.session.tokens == 240 ? 0 : 1);
    }
    kids.push_back(pid);
  }
  // Both children must have ended before the file is read. Each adds 20 * 12 = 240, so the stored
  // sum is 480.
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(readRaw("usage.json"), R"({"day":")" + today() + R"(","used":480})");

  App app = appWith(dir, 100);  // started before the others charged
  // By its own count this model would reach 120; settling with the saved count makes it 480 + 20 =
  // 500. Session tokens and flash cover only this copy's charge.
  charge(app, 20);
  EXPECT_EQ(app.meter.used, 500);
  EXPECT_EQ(app.meter.target, dailyBudget - 500);
  EXPECT_EQ(app.session.tokens, 20);
  EXPECT_EQ(app.meter.flash, 20);
}

}  // namespace
