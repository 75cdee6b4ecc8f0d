// Waiting in tests for something another thread or process does: always
// with a deadline, so a broken run fails instead of hanging, and never a
// pause of fixed length that the result depends on.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// How long a test waits for what should happen at once. A healthy run never
// comes near it; it only ends a broken one.
inline constexpr std::chrono::milliseconds patience = std::chrono::seconds(30);

// Between two checks the waiter may block this long at most (less when the
// deadline is nearer).
inline constexpr std::chrono::milliseconds waitSlice = std::chrono::milliseconds(20);

// What a waiter does between checks, given how long it may take: read a
// program's output, poll a descriptor. It may return sooner.
using Idle = std::function<void(std::chrono::milliseconds)>;

// Checks `done` until it holds or `timeout` has passed, calling `idle`
// between checks (sleeping when there is none). Returns whether it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience,
               const Idle& idle = {});

}  // namespace testsupport
