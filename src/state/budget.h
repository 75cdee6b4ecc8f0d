// The daily token budget: today's count in usage.json, shared by every copy
// of the program in this home, and the token estimate of a text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "state/atomic_file.h"
#include "state/settings.h"

// The running token estimate of a text that only grows (the reply being
// streamed), so that each fragment costs only its own length: which entry
// and how much of its text it has read, and what it found there.
struct StreamTally {
  uint64_t stamp = 0;  // the entry's stamp when last read; 0 for none
  size_t entry = 0;
  size_t settled = 0;     // bytes read for good (a code point never straddles it)
  int64_t points = 0;     // code points in those bytes
  int64_t lead = -1;      // code points before the first non-space; -1 while all space
  int64_t lastSolid = 0;  // code points up to and including the last non-space
};

// The local date at `now` as "YYYY-MM-DD".
std::string todayKey(std::chrono::system_clock::time_point now);

// Time from `now` to the next local midnight, when `todayKey` changes, by
// the wall clock's reading (a clock change before midnight moves it); at
// least a millisecond.
std::chrono::milliseconds untilNextDay(std::chrono::system_clock::time_point now);

// (tokens used on `today`, `today`) from usage.json in the data folder
// `dataDir`; a missing, unreadable or malformed file, one of another day or
// one with a negative count gives 0.
std::pair<int64_t, std::string> loadUsage(const std::string& dataDir, const std::string& today);

// Writes usage.json in `dataDir` as {"day":day,"used":used} (mode 0600,
// replaced in one step).
SaveResult saveUsage(const std::string& dataDir, int64_t used, const std::string& day);

// Where usage.json is in `dataDir`.
std::string usagePath(const std::string& dataDir);

// Charges n tokens (n >= 1) to `day`, of which this copy of the program
// knows `known` were used: under the lock of the data folder `dataDir`, the
// day's count as stored by every copy in this home (or `known`, if more)
// plus n, capped at `budget` (0: no cap), is saved. Gives that count and how
// the save went.
std::pair<int64_t, SaveResult> chargeDay(const std::string& dataDir, const std::string& day,
                                         int64_t known, int64_t n, int64_t budget = dailyBudget);

// a + b for counts that only grow: the largest value instead of an overflow.
int64_t satAdd(int64_t a, int64_t b);

// Token estimate of a text: its code points after trimming white space,
// divided by four and rounded up.
int64_t estTokens(std::string_view text);

// `estTokens` of `text` for a text that only grows: `tally` remembers what
// it read of the earlier text, so each call costs about the length of what
// was added. `text` must extend the text of the last call with the same
// tally (start from a fresh tally otherwise).
int64_t estTokensGrowing(StreamTally& tally, std::string_view text);

// The day's limit of completion tokens that config.json sets with "budget"
// (a whole number, 0 for no limit), or the default, with the note telling
// why a value that is there was not used ("" when there is nothing to tell).
struct BudgetSetting {
  int64_t limit = dailyBudget;
  std::string note;
};
BudgetSetting readBudget(const std::string& dataDir);

// A count of tokens as the meter and the notes show it: 950, 35k, 12.4k.
std::string shortCount(int64_t n);

// The note shown instead of a request when the day's budget of `budget`
// tokens is used up. Against another service than the built-in one it says
// how to raise or lift the limit.
std::string limitNote(int64_t budget = dailyBudget, bool builtin = true);
