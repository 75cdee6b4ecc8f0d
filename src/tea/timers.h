// The runtime's timers, apart from the loop so they can be driven by a
// clock the caller moves. A timer stands for one or more periods: a plain
// one-shot timer is one period long; a quiet stretch of an animation clock
// is several, slept through at once and reported as a count.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tea::detail {

using Clock = std::chrono::steady_clock;

class TimerQueue {
 public:
  // Called with how many periods the firing stands for (1 .. the timer's
  // most) and the time a timer that continues this one counts from.
  using Fire = std::function<void(int64_t periods, Clock::time_point from)>;

  // A timer of up to `most` periods of `period` each, counted from `start`.
  // A period below zero counts as zero, a most below one as one.
  void add(Clock::time_point start, Clock::duration period, int64_t most, Fire fire);

  // When the last period of the soonest timer ends: the latest the loop may
  // sleep.
  std::optional<Clock::time_point> nextDue() const;

  // Fires, in the order they are due, every timer whose last period has
  // ended by `now`, and, when `early` (the loop woke for something else),
  // also every timer with at least one period ended. A timer that fires
  // later than one period after the end of what it stands for tells its
  // successor to count from `now`: after a stall the chain goes on from
  // the present instead of catching up.
  // True when any fired.
  bool fire(Clock::time_point now, bool early);

  // Ends every stretch of several periods with the period in progress at
  // `now`: something reached the model that may make the next one matter.
  void cutShort(Clock::time_point now);

  void clear() { timers_.clear(); }
  bool empty() const { return timers_.empty(); }

 private:
  struct Timer {
    Clock::time_point start;
    Clock::duration period;
    int64_t most;
    uint64_t seq;
    Fire fire;
    Clock::time_point due() const { return start + period * most; }
    // The periods a firing at `now` would stand for; 0 when it would not
    // fire.
    int64_t passed(Clock::time_point now, bool early) const;
  };
  // Few timers are ever pending (the animation clock and the odd one-shot),
  // so a plain list kept in due order serves.
  std::vector<Timer> timers_;
  uint64_t seq_ = 0;
};

}  // namespace tea::detail
