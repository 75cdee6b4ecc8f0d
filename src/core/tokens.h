// The day's token count as the model holds it: what is left, the day
// rolling over by the model's clock, and a charge to the day and the
// session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/app.h"

// Tokens left of the day the model holds: the daily budget minus what the
// meter has charged, floored at 0.
int64_t tokRemaining(const App& app);

// Starts a new day on the meter when the model's clock has moved past the
// meter's day.
void rollDay(App& app);

// Tokens left today by the model's clock (rolling the day over first): what
// decides whether another request may go out.
int64_t budgetLeft(App& app);

// The estimated prompt tokens of a request of the history as it stands,
// with the project's instructions.
int64_t promptEstimate(const App& app);

// The context window of the chosen model in tokens; 0 when not known.
int64_t contextSize(const App& app);

// The note shown instead of a request once the day's budget is used up.
std::string budgetNote(const App& app);

// What one reply is charged and what it came to: `toks` (the service's
// count, else the estimate of the text), at most one token per byte of the
// `textBytes` that came when the reply did not come whole (a count may cover
// more than was read), then at most one day's `budget` (0: no limit).
struct ReplyCharge {
  int64_t toks = 0;
  int64_t counted = 0;  // before the day's cap
  bool capped() const { return toks < counted; }
};
ReplyCharge replyCharge(int64_t toks, size_t textBytes, bool partial, int64_t budget);

// The note that says a reply came to more than a day's budget, and what it
// was charged instead.
std::string overBudgetNote(const ReplyCharge& charge);

// Charges n tokens (nothing for n < 1): starts a new day if the date has
// changed, charges the meter (which starts its countdown or its flash), adds
// n to the session's tokens and queues the save of the day's count, which
// reports with a ChargeSavedMsg.
void deductTokens(App& app, int64_t n);
