#include "state/budget.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "state/atomic_file.h"
#include "state/config.h"
#include "state/state_lock.h"
#include "text/utf8.h"

std::string usagePath(const std::string& dataDir) { return dataPath(dataDir, usageFile); }

int64_t satAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

std::string todayKey(std::chrono::system_clock::time_point now) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (::localtime_r(&secs, &local) == nullptr) return "";
  return fmt::format("{:04d}-{:02d}-{:02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::chrono::milliseconds untilNextDay(std::chrono::system_clock::time_point now) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // Without a local time there is no day to wait for: a day from now.
  if (::localtime_r(&secs, &local) == nullptr) return std::chrono::hours(24);
  // From the reading rather than by mktime, which looks for a new time zone
  // file on every call.
  const auto intoDay = std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
                       std::chrono::seconds(local.tm_sec) +
                       (now - std::chrono::system_clock::from_time_t(secs));
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::hours(24) - intoDay);
  return std::max(left, std::chrono::milliseconds(1));
}

std::pair<int64_t, std::string> loadUsage(const std::string& dataDir, const std::string& today) {
  const std::string& day = today;
  auto text = statefile::readFile(usagePath(dataDir));
  if (!text) return {0, day};
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return {0, day};

  std::string fileDay;
  int64_t used = 0;
  if (auto it = j.find("day"); it != j.end()) {
    if (!it->is_string()) return {0, day};
    fileDay = it->get<std::string>();
  }
  if (auto it = j.find("used"); it != j.end()) {
    // Only a plain integer that fits: 30000.0, 3e4, "30000" and numbers past
    // the 64-bit range are all rejected.
    if (it->is_number_unsigned()) {
      if (it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return {0, day};
      used = static_cast<int64_t>(it->get<uint64_t>());
    } else if (it->is_number_integer()) {
      used = it->get<int64_t>();
    } else {
      return {0, day};
    }
  }
  if (fileDay != day || used < 0) return {0, day};
  return {used, day};
}

SaveResult saveUsage(const std::string& dataDir, int64_t used, const std::string& day) {
  const std::string text = nlohmann::json{{"day", day}, {"used", used}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  return statefile::writeFileAtomic(usagePath(dataDir), text);
}

int64_t estTokens(std::string_view text) {
  int64_t n = utf8::countCodePoints(utf8::trimSpace(text));
  if (n == 0) return 0;
  return (n + 3) / 4;
}

namespace {

// Reads code points from `t.settled` while at least `keep` bytes stay
// unread after the start of each, counting them as `estTokens` does.
void readPoints(StreamTally& t, std::string_view text, size_t keep) {
  while (t.settled < text.size() && t.settled + keep <= text.size()) {
    const utf8::Rune d = utf8::decodeRune(text, t.settled);
    ++t.points;
    if (!utf8::isSpace(d.cp)) {
      if (t.lead < 0) t.lead = t.points - 1;
      t.lastSolid = t.points;
    }
    t.settled += d.len;
  }
}

}  // namespace

int64_t estTokensGrowing(StreamTally& tally, std::string_view text) {
  if (tally.settled > text.size()) tally = StreamTally{};
  // A code point that starts four bytes or more before the end is complete
  // whatever comes next, so it is read for good; the last few bytes are read
  // again on every call.
  readPoints(tally, text, 4);
  StreamTally t = tally;
  readPoints(t, text, 0);
  const int64_t n = t.lead < 0 ? 0 : t.lastSolid - t.lead;
  if (n == 0) return 0;
  return (n + 3) / 4;
}

std::string shortCount(int64_t n) {
  if (n < 1000) return std::to_string(n);
  if (n % 1000 == 0 || n >= 100000) return fmt::format("{}k", n / 1000);
  return fmt::format("{:.1f}k", static_cast<double>(n / 100) / 10.0);
}

std::string limitNote(int64_t budget, bool builtin) {
  if (builtin)
    return fmt::format(
        "_**daily token limit reached** ({}) — resets at midnight. come back tomorrow._",
        shortCount(budget));
  return fmt::format(
      "_**daily token limit reached** ({}) — resets at midnight. raise it with `\"budget\": N` in "
      "`~/.velmar/config.json`, or lift it with `\"budget\": 0`._",
      shortCount(budget));
}

BudgetSetting readBudget(const std::string& dataDir) {
  const nlohmann::json value = configValue(loadConfig(dataDir), "budget");
  if (value.is_discarded() || value.is_null()) return {};
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return {static_cast<int64_t>(value.get<uint64_t>()), ""};
  return {dailyBudget, fmt::format("config.json \"budget\" ignored (not a whole number of 0 or "
                                   "more); the daily budget is {}",
                                   dailyBudget)};
}

std::pair<int64_t, SaveResult> chargeDay(const std::string& dataDir, const std::string& day,
                                         int64_t known, int64_t n, int64_t budget) {
  // Another copy of the program in the same home may have charged since
  // this one last did: the day's count is what the file holds (or what this
  // one knows, if its own last save failed), plus this charge.
  StateLock lock(dataDir);
  const int64_t stored = loadUsage(dataDir, day).first;
  int64_t used = satAdd(std::max(known, stored), n);
  if (budget > 0 && used > budget) used = budget;
  return {used, saveUsage(dataDir, used, day)};
}
