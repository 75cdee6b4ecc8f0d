// The timer queue on a clock the test moves: plain timers, stretches of
// several periods slept through at once, early firing and cutting short.
#include "tea/timers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tea::detail::Clock;
using tea::detail::TimerQueue;

// Every time in these tests is an offset from this fixed point, so no test reads the real clock or
// sleeps.
const Clock::time_point t0 = Clock::time_point(1h);

struct Fired {
  std::string name;
  int64_t periods;
  Clock::duration from;  // since t0
  bool operator==(const Fired&) const = default;
};

// The callbacks capture this, so a Queue must stay where it is while timers are pending; moving or
// copying it would leave them writing to the old object.
struct Queue {
  TimerQueue q;
  std::vector<Fired> fired;
  void add(const std::string& name, Clock::duration start, Clock::duration period, int64_t most) {
    q.add(t0 + start, period, most, [this, name](int64_t n, Clock::time_point from) {
      fired.push_back(Fired{name, n, from - t0});
    });
  }
};

// An early call at 200ms finds two whole 90ms periods passed and reports 180ms, the end of the
// second. Fired at 400ms, a timer due at 180ms is over a period late, so it reports 400ms instead.
TEST(TimerQueue, FiresWhenDueOrEarlyWithThePeriodsPassed) {
  struct Step {
    Clock::duration now;
    bool early;
    std::vector<Fired> want;
  };
  struct Case {
    const char* name;
    int64_t most;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one period: only when due, early or not",
       1,
       {{89ms, true, {}}, {90ms, false, {{"t", 1, 90ms}}}}},
      {"a stretch sleeps through its periods",
       6,
       {{100ms, false, {}}, {539ms, false, {}}, {540ms, false, {{"t", 6, 540ms}}}}},
      {"woken early before a period ended: nothing",
       6,
       {{89ms, true, {}}, {540ms, false, {{"t", 6, 540ms}}}}},
      {"woken early: the whole periods passed, counted from their end",
       6,
       {{200ms, true, {{"t", 2, 180ms}}}}},
      {"fired a period or more late: the next counts from now",
       2,
       {{400ms, false, {{"t", 2, 400ms}}}}},
  };
  for (const auto& c : cases) {
    Queue q;
    q.add("t", 0ms, 90ms, c.most);
    std::vector<Fired> want;
    for (const auto& s : c.steps) {
      // The record in q.fired grows across steps, so the expected list grows with it.
      want.insert(want.end(), s.want.begin(), s.want.end());
      EXPECT_EQ(q.q.fire(t0 + s.now, s.early), !s.want.empty()) << c.name;
      EXPECT_EQ(q.fired, want) << c.name;
    }
    EXPECT_TRUE(q.q.empty()) << c.name;
  }
}

TEST(TimerQueue, InDueOrderAndCutShortByOtherNews) {
  Queue q;
  q.add("stretch", 0ms, 90ms, 6);
  q.add("late", 0ms, 300ms, 1);
  q.add("soon", 0ms, 40ms, 1);
  EXPECT_EQ(q.q.nextDue(), t0 + 40ms);
  q.q.fire(t0 + 50ms, false);
  EXPECT_EQ(q.q.nextDue(), t0 + 300ms);
  // News in the second period: the stretch ends with it.
  q.q.cutShort(t0 + 100ms);
  // 100ms lies between 90ms and 180ms, so the stretch's due time drops from 540ms to 180ms.
  EXPECT_EQ(q.q.nextDue(), t0 + 180ms);
  q.q.fire(t0 + 310ms, false);
  // Order follows due time, 180ms before 300ms. The stretch is 130ms late, more than its period,
  // so it counts from 310ms; the other is 10ms late and keeps 300ms.
  const std::vector<Fired> want = {{"soon", 1, 40ms}, {"stretch", 2, 310ms}, {"late", 1, 300ms}};
  EXPECT_EQ(q.fired, want);
}

}  // namespace
