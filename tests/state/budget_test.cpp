#include "state/budget.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fcntl.h>
#include <limits>
#include <string>
#include <vector>

#include "state/state_lock.h"
#include "state_env.h"

namespace {

using Budget = TempHome;

std::string dateOf(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

std::string yesterday() { return dateOf(std::time(nullptr) - 24 * 3600); }

std::string today() { return todayKey(std::chrono::system_clock::now()); }

// A fresh model as newApp leaves it after loadUsage gave `used` for today.
App appWith(int64_t used) {
  App app;
  app.tokUsed = used;
  app.tokDay = today();
  app.tokDisplay = app.tokTarget = std::max<int64_t>(dailyBudget - used, 0);
  return app;
}

// Ticks until the countdown ends; bounded so a fault cannot hang the test.
int ticksToFinish(App& app) {
  int ticks = 0;
  while (app.tokAnimating && ticks < 100000) {
    stepTokenAnim(app);
    ++ticks;
  }
  return ticks;
}

TEST(TodayKey, IsTheLocalDateInDigits) {
  std::string before = dateOf(std::time(nullptr));
  std::string key = todayKey(std::chrono::system_clock::now());
  std::string after = dateOf(std::time(nullptr));
  ASSERT_EQ(key.size(), 10u);
  for (size_t i = 0; i < key.size(); ++i) {
    if (i == 4 || i == 7)
      EXPECT_EQ(key[i], '-') << key;
    else
      EXPECT_TRUE(key[i] >= '0' && key[i] <= '9') << key;
  }
  EXPECT_TRUE(key == before || key == after) << key;
}

TEST_F(Budget, LoadUsageTable) {
  const std::string today = ::today();
  const std::string yday = yesterday();
  struct Case {
    const char* name;
    std::string text;  // empty: no file
    int64_t used;
  };
  const Case cases[] = {
      {"no file", "", 0},
      {"today", R"({"day":")" + today + R"(","used":30000})", 30000},
      {"today, members reversed", R"({"used":120,"day":")" + today + R"("})", 120},
      {"today, extra members", R"({"day":")" + today + R"(","used":7,"note":"x"})", 7},
      {"today, zero", R"({"day":")" + today + R"(","used":0})", 0},
      {"today, above budget", R"({"day":")" + today + R"(","used":99999})", 99999},
      {"yesterday", R"({"day":")" + yday + R"(","used":30000})", 0},
      {"negative", R"({"day":")" + today + R"(","used":-5})", 0},
      {"fraction", R"({"day":")" + today + R"(","used":30000.0})", 0},
      {"exponent", R"({"day":")" + today + R"(","used":3e4})", 0},
      {"count as string", R"({"day":")" + today + R"(","used":"30000"})", 0},
      {"count null", R"({"day":")" + today + R"(","used":null})", 0},
      {"past 64 bits", R"({"day":")" + today + R"(","used":18446744073709551615})", 0},
      {"far past 64 bits", R"({"day":")" + today + R"(","used":123456789012345678901234567890})", 0},
      {"count missing", R"({"day":")" + today + R"("})", 0},
      {"day missing", R"({"used":30000})", 0},
      {"day a number", R"({"day":20260309,"used":30000})", 0},
      {"null", "null", 0},
      {"array", R"([")" + today + R"(",30000])", 0},
      {"not JSON", "used=30000", 0},
      {"cut short", R"({"day":")" + today + R"(","used":300)", 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path("usage.json"));
    if (!c.text.empty()) writeRaw("usage.json", c.text);
    auto [used, day] = loadUsage(today);
    EXPECT_EQ(used, c.used) << c.name;
    EXPECT_EQ(day, today) << c.name;
  }
}

TEST_F(Budget, SaveUsageWritesCompactDayThenUsedOwnerOnly) {
  writeRaw("usage.json", "junk", 0644);
  saveUsage(1234, "2026-03-09");
  EXPECT_EQ(readRaw("usage.json"), R"({"day":"2026-03-09","used":1234})");
  EXPECT_EQ(modeOf(path("usage.json")), 0600u);
  EXPECT_TRUE(strayFiles({"usage.json"}).empty());
}

TEST(EstTokens, Table) {
  struct Case {
    const char* name;
    std::string text;
    int64_t toks;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"blank", " \t\r\n  ", 0},
      {"no-break spaces only", "\xc2\xa0\xe3\x80\x80", 0},
      {"one", "a", 1},
      {"four", "abcd", 1},
      {"five", "abcde", 2},
      {"eight", "abcdefgh", 2},
      {"nine", "abcdefghi", 3},
      {"4001", std::string(4001, 'x'), 1001},
      {"surrounding blanks ignored", "   abcd \n", 1},
      {"blank inside counts", "ab  cd", 2},
      {"five accented letters", "\xc3\xa9\xc3\xa8\xc3\xaa\xc3\xab\xc3\xa0", 2},
      {"five CJK characters", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xa7\xe3\x81\x99", 2},
      {"four emoji", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1},
      {"five invalid bytes", "\xff\xfe\x80\xc3\xf5", 2},
      {"cut sequence is one per byte", "abcd\xe6\x97", 2},
      {"encoded surrogate is three bytes", "ab\xed\xa0\x80", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(estTokens(c.text), c.toks) << c.name;
}

TEST(TokRemaining, Table) {
  struct Case {
    int64_t used;
    int64_t left;
  };
  const Case cases[] = {{0, 35000}, {1, 34999}, {30000, 5000}, {35000, 0}, {40000, 0}};
  for (const auto& c : cases) {
    App app;
    app.tokUsed = c.used;
    EXPECT_EQ(tokRemaining(app), c.left) << "used " << c.used;
  }
}

TEST_F(Budget, LoadedCountOfTodayLeavesTheRest) {
  writeRaw("usage.json", R"({"day":")" + today() + R"(","used":30000})");
  auto [used, day] = loadUsage(today());
  App app = appWith(used);
  EXPECT_EQ(tokRemaining(app), 5000);
}

TEST_F(Budget, ChargeOf700CountsDownIn40Ticks) {
  App app = appWith(0);
  deductTokens(app, 700);
  EXPECT_EQ(app.tokUsed, 700);
  EXPECT_EQ(app.sessToks, 700);
  EXPECT_EQ(app.tokTarget, 34300);
  EXPECT_EQ(app.tokDisplay, 35000);
  EXPECT_EQ(app.tokFlash, 700);
  EXPECT_EQ(app.tokFlashTicks, 0);
  EXPECT_TRUE(app.tokAnimating);
  EXPECT_EQ(readRaw("usage.json"), R"({"day":")" + today() + R"(","used":700})");

  stepTokenAnim(app);
  EXPECT_EQ(app.tokDisplay, 34900);
  stepTokenAnim(app);
  EXPECT_EQ(app.tokDisplay, 34815);
  EXPECT_EQ(app.tokFlashTicks, 0) << "the flash waits for the countdown";

  int more = ticksToFinish(app);
  EXPECT_EQ(2 + more, 40);
  EXPECT_EQ(app.tokDisplay, 34300);
  EXPECT_EQ(app.tokFlashTicks, 33) << "not decreased on the finishing tick";
  stepTokenAnim(app);
  EXPECT_EQ(app.tokFlashTicks, 32);
}

TEST_F(Budget, ChargeOf10StepsByOneAndEndsOnTheTenthTick) {
  App app = appWith(0);
  deductTokens(app, 10);
  for (int i = 1; i <= 9; ++i) {
    stepTokenAnim(app);
    EXPECT_EQ(app.tokDisplay, 35000 - i) << "tick " << i;
    EXPECT_TRUE(app.tokAnimating) << "tick " << i;
  }
  stepTokenAnim(app);
  EXPECT_FALSE(app.tokAnimating);
  EXPECT_EQ(app.tokDisplay, 34990);
  EXPECT_EQ(app.tokFlashTicks, 33);
}

TEST_F(Budget, ChargeOf50000CapsTheDayAndFlashesAfter65Ticks) {
  App app = appWith(0);
  app.sessToks = 100;
  deductTokens(app, 50000);
  EXPECT_EQ(app.tokUsed, 35000);
  EXPECT_EQ(app.tokTarget, 0);
  EXPECT_EQ(app.tokFlash, 50000);
  EXPECT_EQ(app.sessToks, 50100);
  EXPECT_EQ(tokRemaining(app), 0);
  EXPECT_EQ(ticksToFinish(app), 65);
  EXPECT_EQ(app.tokDisplay, 0);
  for (int i = 0; i < 33; ++i) {
    EXPECT_EQ(app.tokFlashTicks, 33 - i);
    stepTokenAnim(app);
  }
  EXPECT_EQ(app.tokFlashTicks, 0);
  stepTokenAnim(app);
  EXPECT_EQ(app.tokFlashTicks, 0);
  EXPECT_EQ(readRaw("usage.json"), R"({"day":")" + today() + R"(","used":35000})");
}

TEST_F(Budget, FirstChargeOfANewDayStartsFromZero) {
  App app;
  app.tokDay = "2000-01-01";
  app.tokUsed = 34000;
  app.tokDisplay = app.tokTarget = 1000;
  app.sessToks = 34000;
  deductTokens(app, 500);
  EXPECT_EQ(app.tokDay, today());
  EXPECT_EQ(app.tokUsed, 500);
  EXPECT_EQ(app.sessToks, 34500);
  EXPECT_EQ(app.tokDisplay, 35000);
  EXPECT_EQ(app.tokTarget, 34500);
  EXPECT_TRUE(app.tokAnimating);
  EXPECT_EQ(readRaw("usage.json"), R"({"day":")" + today() + R"(","used":500})");
  auto [used, day] = loadUsage(today());
  EXPECT_EQ(used, 500);
}

TEST_F(Budget, ChargeWithTheMeterAtZeroFlashesAtOnce) {
  App app = appWith(35000);
  app.sessToks = 35000;
  deductTokens(app, 200);
  EXPECT_FALSE(app.tokAnimating);
  EXPECT_EQ(app.tokDisplay, 0);
  EXPECT_EQ(app.tokTarget, 0);
  EXPECT_EQ(app.tokUsed, 35000);
  EXPECT_EQ(app.sessToks, 35200);
  EXPECT_EQ(app.tokFlash, 200);
  EXPECT_EQ(app.tokFlashTicks, 33);
  stepTokenAnim(app);
  EXPECT_EQ(app.tokFlashTicks, 32);
}

TEST_F(Budget, ChargeDuringACountdownRetargetsIt) {
  App app = appWith(0);
  deductTokens(app, 700);
  stepTokenAnim(app);
  deductTokens(app, 300);
  EXPECT_EQ(app.tokTarget, 34000);
  EXPECT_EQ(app.tokDisplay, 34900);
  EXPECT_EQ(app.tokFlash, 300);
  EXPECT_TRUE(app.tokAnimating);
  ticksToFinish(app);
  EXPECT_EQ(app.tokDisplay, 34000);
}

TEST_F(Budget, NonPositiveChargeChangesNothingAndWritesNothing) {
  for (int64_t n : {int64_t{0}, int64_t{-5}, std::numeric_limits<int64_t>::min()}) {
    App app;
    app.tokDay = "2000-01-01";
    app.tokUsed = 10;
    app.tokDisplay = app.tokTarget = 34990;
    deductTokens(app, n);
    EXPECT_EQ(app.tokDay, "2000-01-01") << n;
    EXPECT_EQ(app.tokUsed, 10) << n;
    EXPECT_EQ(app.sessToks, 0) << n;
    EXPECT_EQ(app.tokFlash, 0) << n;
    EXPECT_FALSE(app.tokAnimating) << n;
    EXPECT_FALSE(std::filesystem::exists(path("usage.json"))) << n;
  }
}

TEST_F(Budget, HugeCountsDoNotOverflow) {
  App app = appWith(std::numeric_limits<int64_t>::max() - 1);
  app.sessToks = std::numeric_limits<int64_t>::max() - 1;
  deductTokens(app, 1000);
  EXPECT_EQ(app.tokUsed, 35000);
  EXPECT_EQ(app.sessToks, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(app.tokDisplay, 0);
}

TEST(StepTokenAnim, IdleMeterOnlyWindsDownTheFlash) {
  App app;
  app.tokDisplay = app.tokTarget = 20000;
  app.tokFlashTicks = 2;
  stepTokenAnim(app);
  EXPECT_EQ(app.tokFlashTicks, 1);
  stepTokenAnim(app);
  stepTokenAnim(app);
  EXPECT_EQ(app.tokFlashTicks, 0);
  EXPECT_EQ(app.tokDisplay, 20000);
}

TEST(StepTokenAnim, CountdownAlreadyAtTargetFinishesAtOnce) {
  App app;
  app.tokDisplay = app.tokTarget = 500;
  app.tokAnimating = true;
  stepTokenAnim(app);
  EXPECT_FALSE(app.tokAnimating);
  EXPECT_EQ(app.tokDisplay, 500);
  EXPECT_EQ(app.tokFlashTicks, 33);
}

// Two copies of the program in one home, each charging 20 replies of 12
// tokens: each charge re-reads the day's count under the lock, so the file
// ends with the sum, and a copy's meter shows the shared count.
TEST_F(Budget, TwoCopiesChargingAtOnceStoreTheSum) {
  std::vector<pid_t> kids;
  for (int k = 0; k < 2; ++k) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      App app = appWith(0);
      bool ok = true;
      for (int i = 0; i < 20; ++i) ok = deductTokens(app, 12).ok() && ok;
      ::_exit(ok && app.sessToks == 240 ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(readRaw("usage.json"), R"({"day":")" + today() + R"(","used":480})");

  App app = appWith(100);  // started before the others charged
  deductTokens(app, 20);
  EXPECT_EQ(app.tokUsed, 500);
  EXPECT_EQ(app.tokTarget, dailyBudget - 500);
  EXPECT_EQ(app.sessToks, 20);
  EXPECT_EQ(app.tokFlash, 20);
}

TEST_F(Budget, LeftoversOfACrashedSaveGoAtStartUnlessAnotherCopyIsSaving) {
  const std::vector<std::string> leftovers = {".config.json.tmp.a1b2c3d4", ".usage.json.tmp.xyz78900"};
  const std::vector<std::string> kept = {".config.json.tmp.", ".config.json.tmp.toolong99", ".config.json.tmp.ABCDEFGH",
                                         "config.json.tmp.abcdefgh", ".other.json.tmp.abcdefgh"};
  for (const auto& n : leftovers) writeRaw(n, R"({"auth":{"key":"secret"}})");
  for (const auto& n : kept) writeRaw(n, "x");

  // Another copy holds the lock: its save may be writing one of them.
  int fd = ::open(path("state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  removeCrashLeftovers();
  for (const auto& n : leftovers) EXPECT_TRUE(std::filesystem::exists(path(n))) << n;
  ::close(fd);

  removeCrashLeftovers();
  for (const auto& n : leftovers) EXPECT_FALSE(std::filesystem::exists(path(n))) << n;
  for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(path(n))) << n;
}

}  // namespace
