// The day's token count as the meter shows it: what has been charged today,
// the value on the meter as it counts down to what is left, the flash of the
// last charge, and the running count of the reply being streamed. The
// interface layer draws it and moves it tick by tick.
#pragma once

#include <cstdint>
#include <string>

#include "state/budget.h"

// Ticks that the size of the last charge stays on the meter (about 3 s).
inline constexpr int64_t tokFlashLen = 33;

struct TokenMeter {
  // The day's limit ("budget" in config.json); 0 for none, when the meter
  // shows what was used instead of what is left.
  int64_t budget = dailyBudget;
  int64_t used = 0;        // tokens charged today, at most the budget
  std::string day;         // the day `used` belongs to
  int64_t display = 0;     // the value the meter shows
  int64_t target = 0;      // the value the countdown moves to
  int64_t flash = 0;       // the size of the last charge
  int64_t flashTicks = 0;  // ticks of flash left
  bool animating = false;  // a countdown is running
  // The token count of the reply being streamed: an estimate while it
  // streams, the service's count once it has ended.
  int64_t streamed = 0;
  // Derived only: how far the estimate of the streamed reply has read.
  StreamTally tally{};

  // A meter still at what is left of `day`, of which `used` tokens were
  // charged, with a limit of `budget` tokens (0: none).
  static TokenMeter ofDay(int64_t used, std::string day, int64_t budget = dailyBudget);

  // Whether the day has a limit at all.
  bool limited() const { return budget > 0; }

  // Tokens left today: the budget minus `used`, floored at 0; the largest
  // count there is without a limit.
  int64_t remaining() const;

  // Starts the day `today` unless it is the meter's day already: nothing
  // used, the meter full and still. A run left open overnight is then no
  // longer held to the day before.
  void rollDay(std::string today);

  // Charges n tokens (n >= 1) to the meter's day: adds them to `used`,
  // capped at the budget, and starts the countdown (the shown value must
  // fall) or the flash. The save of the day's count is the caller's.
  void charge(int64_t n);

  // The day's count as saved: `used` tokens of `day`, as stored by every copy
  // of the program in this home. A count above the meter's, of its own day,
  // is taken, and the meter counts down to what is left.
  void settle(const std::string& savedDay, int64_t saved);

  // What the meter comes to rest at: what is left, or without a limit what
  // was used.
  int64_t shownValue() const;

  // Whether the meter changes from one tick to the next.
  bool moving() const { return animating || flashTicks > 0; }
};
