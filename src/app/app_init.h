// Building the initial model and the tick chain.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/app.h"

// The model at start: today's count from usage.json by `clock` (the system
// clock when none is given), a new session, the system prompt.
App newApp(const std::string& identity, WallClock clock = {});

// Fills a buffer with random bytes; false when the source fails.
using RandomSource = std::function<bool(unsigned char* buf, size_t n)>;
// 12 lowercase hex digits from the system's random source; from the clock
// when that fails.
std::string newSessionID(const RandomSource& random = {});

// Fires once after 90 ms and yields a tickMsg carrying n.
Cmd doTick(int64_t n);
