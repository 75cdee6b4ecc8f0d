// Building the initial model and the tick chain.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/app.h"

// The model at start, keeping its files in the data folder `dataDir`: today's
// count from usage.json by `clock` (the system clock when none is given), the
// lines sent before, a new session, the system prompt.
App newApp(const std::string& identity, const std::string& dataDir, WallClock clock = {});

// Fills a buffer with random bytes; false when the source fails.
using RandomSource = std::function<bool(unsigned char* buf, size_t n)>;
// 12 lowercase hex digits from the system's random source; from the clock
// when that fails.
std::string newSessionID(const RandomSource& random = {});

// Fires after 90 ms and yields a TickMsg carrying n; with `quiet` above 1
// it may sleep through that many ticks at once (or until something else
// happens) and the message says how many passed.
Cmd doTick(int64_t n, int64_t quiet = 1);

// How many ticks from now on the screen cannot change by the tick alone:
// 1 while anything on it moves (the home screen's mark, the spinner, the
// meter's countdown or flash, the dim diamond under a short transcript),
// else the ticks until the cursor turns, or the day ends.
int64_t quietTicks(const App& app);
