// The daily token budget: today's count in memory and in usage.json, and the
// countdown and flash of the meter that shows what is left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/app.h"
#include "state/atomic_file.h"
#include "state/settings.h"

// Ticks that the size of the last charge stays on the meter (about 3 s).
inline constexpr int64_t tokFlashLen = 33;
// Each countdown step moves the meter by a seventh of the distance left.
inline constexpr int64_t tokCountdownDiv = 7;

// The local date at `now` as "YYYY-MM-DD".
std::string todayKey(std::chrono::system_clock::time_point now);

// Time from `now` to the next local midnight, when `todayKey` changes, by
// the wall clock's reading (a clock change before midnight moves it); at
// least a millisecond.
std::chrono::milliseconds untilNextDay(std::chrono::system_clock::time_point now);

// (tokens used on `today`, `today`) from usage.json; a missing, unreadable
// or malformed file, one of another day or one with a negative count gives 0.
std::pair<int64_t, std::string> loadUsage(const std::string& today);

// Writes usage.json as {"day":day,"used":used} (mode 0600, replaced in one
// step).
SaveResult saveUsage(int64_t used, const std::string& day);

// Token estimate of a text: its code points after trimming white space,
// divided by four and rounded up.
int64_t estTokens(std::string_view text);

// `estTokens` of `text` for a text that only grows: `tally` remembers what
// it read of the earlier text, so each call costs about the length of what
// was added. `text` must extend the text of the last call with the same
// tally (start from a fresh tally otherwise).
int64_t estTokensGrowing(StreamTally& tally, std::string_view text);

// Tokens left of the day the model holds: the daily budget minus tokUsed,
// floored at 0.
int64_t tokRemaining(const App& app);

// Starts a new day when the model's clock has moved past tokDay: nothing
// used, the meter full and still. A run left open overnight is then no
// longer held to the day before.
void rollDay(App& app);

// Tokens left today by the model's clock (rolling the day over first): what
// decides whether another request may go out.
int64_t budgetLeft(App& app);

// The note shown instead of a request when the day's budget is used up.
std::string limitNote();

// Charges n tokens (nothing for n < 1): starts a new day if the date has
// changed, adds the charge to the day's count as stored by every copy of the
// program in this home (under the data folder's lock), caps tokUsed at the
// budget, starts the meter's countdown or its flash, and saves the count.
SaveResult deductTokens(App& app, int64_t n);

// One tick of the meter: a countdown step, or one tick less of flash.
void stepTokenAnim(App& app);
