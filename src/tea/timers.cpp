/*
 * Keeps pending timers and works out, from times the caller passes in, when to wake and which
 * callbacks to run. The caller sleeps no later than nextDue, then calls fire, which takes the
 * timers it reports on off the list before running them. cutShort lowers a waiting timer's count
 * so that it comes due sooner. Nothing here locks, so calls must not overlap across threads.
 */
#include "tea/timers.h"

#include <algorithm>
#include <utility>

namespace tea::detail {

void TimerQueue::add(Clock::time_point start, Clock::duration period, int64_t most, Fire fire) {
  timers_.push_back(Timer{start, std::max(period, Clock::duration::zero()),
                          std::max<int64_t>(most, 1), seq_++, std::move(fire)});
}

std::optional<Clock::time_point> TimerQueue::nextDue() const {
  std::optional<Clock::time_point> soonest;
  for (const auto& t : timers_)
    if (!soonest || t.due() < *soonest) soonest = t.due();
  return soonest;
}

void TimerQueue::cutShort(Clock::time_point now) {
  for (auto& t : timers_) {
    if (t.most <= 1 || t.period <= Clock::duration::zero() || now < t.start) continue;
    // With 100 ms periods, 250 ms after the start gives 2 + 1 = 3, so the timer is due at 300 ms;
    // min keeps a timer from growing.
    t.most = std::min<int64_t>(t.most, (now - t.start) / t.period + 1);
  }
}

int64_t TimerQueue::Timer::passed(Clock::time_point now, bool early) const {
  if (now >= due()) return most;
  if (!early || period <= Clock::duration::zero() || now < start) return 0;
  return std::min<int64_t>(most, (now - start) / period);
}

bool TimerQueue::fire(Clock::time_point now, bool early) {
  // Most wake-ups fire nothing: they leave the list as it is.
  if (std::none_of(timers_.begin(), timers_.end(),
                   [&](const Timer& t) { return t.passed(now, early) > 0; }))
    return false;
  struct Firing {
    Clock::time_point end;
    Clock::duration period;
    uint64_t seq;
    int64_t periods;
    Fire fire;
  };
  std::vector<Firing> firing;
  std::vector<Timer> waiting;
  for (auto& t : timers_) {
    const int64_t periods = t.passed(now, early);
    if (periods < 1) {
      waiting.push_back(std::move(t));
      continue;
    }
    firing.push_back(
        Firing{t.start + t.period * periods, t.period, t.seq, periods, std::move(t.fire)});
  }
  timers_ = std::move(waiting);
  std::sort(firing.begin(), firing.end(), [](const Firing& a, const Firing& b) {
    return a.end != b.end ? a.end < b.end : a.seq < b.seq;
  });
  // Taken off the list before any runs: a firing may add timers.
  for (auto& f : firing) {
    if (!f.fire) continue;
    // With a 100 ms period ending at 300 ms, a firing at 350 passes 300 and one at 420 passes 420.
    // A zero period passes now.
    f.fire(f.periods, now - f.end < f.period ? f.end : now);
  }
  return !firing.empty();
}

}  // namespace tea::detail
