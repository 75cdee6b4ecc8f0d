/*
 * Keeps the day's tokens in `used` and after each change recomputes `target`, which `display`
 * meets at once or by a countdown.
 */
#include "core/token_meter.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "state/settings.h"

TokenMeter TokenMeter::ofDay(int64_t used, std::string day, int64_t budget) {
  TokenMeter meter;
  meter.budget = std::max<int64_t>(budget, 0);
  meter.used = used;
  meter.day = std::move(day);
  meter.display = meter.target = meter.shownValue();
  return meter;
}

int64_t TokenMeter::remaining() const {
  if (!limited()) return std::numeric_limits<int64_t>::max();
  if (used >= budget) return 0;
  return budget - used;
}

int64_t TokenMeter::shownValue() const { return limited() ? remaining() : used; }

void TokenMeter::rollDay(std::string today) {
  if (today == day) return;
  day = std::move(today);
  used = 0;
  display = target = shownValue();
  animating = false;
  flashTicks = 0;
}

void TokenMeter::charge(int64_t n) {
  // With a budget of 100, 90 used and a charge of 25, `used` stops at 100, `target` falls from 10
  // to 0 and `flash` still holds 25.
  used = satAdd(used, n);
  if (limited()) used = std::min(used, budget);
  target = shownValue();
  flash = n;
  flashTicks = 0;
  if (limited() && display > target) {
    animating = true;
  } else {
    animating = false;
    display = target;
    flashTicks = tokFlashLen;
  }
}

void TokenMeter::settle(const std::string& savedDay, int64_t saved) {
  // A lower saved count is ignored, since this meter may hold charges whose save is still queued.
  if (savedDay != day || saved <= used) return;
  used = limited() ? std::min(saved, budget) : saved;
  target = shownValue();
  if (!limited())
    display = target;
  else if (display > target)
    animating = true;
}
