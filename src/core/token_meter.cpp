#include "core/token_meter.h"

#include <algorithm>
#include <utility>

#include "state/settings.h"

TokenMeter TokenMeter::ofDay(int64_t used, std::string day) {
  TokenMeter meter;
  meter.used = used;
  meter.day = std::move(day);
  meter.display = meter.target = std::max<int64_t>(dailyBudget - used, 0);
  return meter;
}

int64_t TokenMeter::remaining() const {
  if (used >= dailyBudget) return 0;
  return dailyBudget - used;
}

void TokenMeter::rollDay(std::string today) {
  if (today == day) return;
  day = std::move(today);
  used = 0;
  display = dailyBudget;
  target = dailyBudget;
  animating = false;
  flashTicks = 0;
}

void TokenMeter::charge(int64_t n) {
  used = std::min(satAdd(used, n), dailyBudget);
  target = remaining();
  flash = n;
  flashTicks = 0;
  if (display > target) {
    animating = true;
  } else {
    animating = false;
    display = target;
    flashTicks = tokFlashLen;
  }
}

void TokenMeter::settle(const std::string& savedDay, int64_t saved) {
  if (savedDay != day || saved <= used) return;
  used = std::min(saved, dailyBudget);
  target = remaining();
  if (display > target) animating = true;
}
