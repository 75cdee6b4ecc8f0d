// The day's token count as the model holds it: what is left, the day
// rolling over, and a charge that also starts the meter's countdown or its
// flash.
#pragma once

#include <cstdint>

#include "core/app.h"
#include "state/atomic_file.h"

// Ticks that the size of the last charge stays on the meter (about 3 s).
inline constexpr int64_t tokFlashLen = 33;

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

// Charges n tokens (nothing for n < 1): starts a new day if the date has
// changed, adds the charge to the day's count as stored by every copy of the
// program in this home (under the data folder's lock), caps tokUsed at the
// budget, starts the meter's countdown or its flash, and saves the count.
SaveResult deductTokens(App& app, int64_t n);
