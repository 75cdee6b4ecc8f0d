/*
 * Checks the day's token count kept in usage.json, from the key that names the day to the estimate
 * that turns text into tokens. The file cases put raw bytes into the fixture's data folder, call
 * the loader or the saver, and compare the result with exact bytes or numbers. A saved count is
 * taken up only under the day it was saved for, so the loader is handed that day instead of asking
 * the clock. The last test is about order: the sweep of leftover temporary files has to respect
 * the lock that a running copy holds.
 */
#include "state/budget.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <fcntl.h>
#include <string>
#include <vector>

#include "state/atomic_file.h"
#include "state/state_lock.h"
#include "state_env.h"

namespace {

using Budget = TempHome;

// Builds the expected date through localtime_r and strftime, apart from todayKey, so the two can
// disagree.
std::string dateOf(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

TEST(TodayKey, IsTheLocalDateInDigits) {
  // The date is taken on both sides of the call, because local midnight may fall between them; the
  // key has to equal one of the two.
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
  // Fixed dates: the load compares the saved day with the one it is given,
  // and a day computed from the clock is not always the one before.
  const std::string today = "2026-03-09";
  const std::string yday = "2026-03-08";
  struct Case {
    const char* name;
    std::string text;  // empty: no file
    int64_t used;
  };
  // A count is used only if its day equals today and it is a non-negative whole number that fits
  // int64_t. 30000.0 and 3e4 equal 30000 but are not written as integers, so they give 0, and
  // 18446744073709551615 is 2^64 - 1, which fits only the unsigned type. A later day gives 0 just
  // as an earlier one does.
  const Case cases[] = {
      {"no file", "", 0},
      {"today", R"({"day":")" + today + R"(","used":30000})", 30000},
      {"today, members reversed", R"({"used":120,"day":")" + today + R"("})", 120},
      {"today, extra members", R"({"day":")" + today + R"(","used":7,"note":"x"})", 7},
      {"today, zero", R"({"day":")" + today + R"(","used":0})", 0},
      {"today, above budget", R"({"day":")" + today + R"(","used":99999})", 99999},
      {"yesterday", R"({"day":")" + yday + R"(","used":30000})", 0},
      {"tomorrow", R"({"day":"2026-03-10","used":30000})", 0},
      {"last year's same day", R"({"day":"2025-03-09","used":30000})", 0},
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
    // Without this the row that wants no file could find one from an earlier round.
    std::filesystem::remove(path("usage.json"));
    if (!c.text.empty()) writeRaw("usage.json", c.text);
    auto [used, day] = loadUsage(dir, today);
    EXPECT_EQ(used, c.used) << c.name;
    // The day handed in comes back even where the file names another or cannot be used, so
    // counting goes on under today.
    EXPECT_EQ(day, today) << c.name;
  }
}

TEST_F(Budget, SaveUsageWritesCompactDayThenUsedOwnerOnly) {
  // Junk with mode 0644 comes first, so neither the old bytes nor the looser mode may survive the
  // save.
  writeRaw("usage.json", "junk", 0644);
  saveUsage(dir, 1234, "2026-03-09");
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
  // The estimate is the number of characters after trimming, divided by four and rounded up: 4001
  // gives 1001. Five CJK characters are 15 bytes but give 2, not 4. A byte that is not part of
  // valid UTF-8 counts as one character, so "ab" with an encoded surrogate is 2 + 3 = 5 and gives
  // 2.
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


TEST_F(Budget, LeftoversOfACrashedSaveGoAtStartUnlessAnotherCopyIsSaving) {
  // Named as saves name them now, and as earlier versions named them.
  const std::vector<std::string> leftovers = {statefile::tempPrefix("config.json") + "a1b2c3d4",
                                              statefile::tempPrefix("usage.json") + "xyz78900",
                                              ".config.json.tmp.a1b2c3d4", ".usage.json.tmp.xyz78900"};
  // Near misses that must stay: the sweep wants the leading dot, one of the two known file names,
  // and exactly eight lower-case letters or digits at the end.
  const std::vector<std::string> kept = {".config.json.tmp.", ".config.json.tmp.toolong99", ".config.json.tmp.ABCDEFGH",
                                         "config.json.tmp.abcdefgh", ".other.json.tmp.abcdefgh",
                                         statefile::tempPrefix("config.json") + "toolong99",
                                         statefile::tempPrefix("other.json") + "abcdefgh"};
  for (const auto& n : leftovers) writeRaw(n, R"({"auth":{"key":"secret"}})");
  for (const auto& n : kept) writeRaw(n, "x");

  // Another copy holds the lock: its save may be writing one of them.
  int fd = ::open(path("state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file, not to the process, so this descriptor can stand in for
  // another copy. The sweep has to give up at once; waiting for the lock would hang the test.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  removeCrashLeftovers(dir);
  for (const auto& n : leftovers) EXPECT_TRUE(std::filesystem::exists(path(n))) << n;
  ::close(fd);

  // Closing the descriptor released the lock, so the same call now removes the leftovers.
  removeCrashLeftovers(dir);
  for (const auto& n : leftovers) EXPECT_FALSE(std::filesystem::exists(path(n))) << n;
  for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(path(n))) << n;
}

}  // namespace
