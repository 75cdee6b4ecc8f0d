#include "core/tokens.h"

#include <string>
#include <utility>

#include "state/budget.h"
#include "state/settings.h"

int64_t tokRemaining(const App& app) {
  if (app.tokUsed >= dailyBudget) return 0;
  return dailyBudget - app.tokUsed;
}

void rollDay(App& app) {
  std::string today = todayKey(app.clock());
  if (today == app.tokDay) return;
  app.tokDay = std::move(today);
  app.tokUsed = 0;
  app.tokDisplay = dailyBudget;
  app.tokTarget = dailyBudget;
  app.tokAnimating = false;
  app.tokFlashTicks = 0;
}

int64_t budgetLeft(App& app) {
  rollDay(app);
  return tokRemaining(app);
}

SaveResult deductTokens(App& app, int64_t n) {
  if (n < 1) return {.path = usagePath(), .error = {}};
  rollDay(app);
  auto [used, saved] = chargeDay(app.tokDay, app.tokUsed, n);
  app.tokUsed = used;
  app.sessToks = satAdd(app.sessToks, n);

  int64_t target = tokRemaining(app);
  app.tokTarget = target;
  app.tokFlash = n;
  app.tokFlashTicks = 0;
  if (app.tokDisplay > target) {
    app.tokAnimating = true;
  } else {
    app.tokAnimating = false;
    app.tokDisplay = target;
    app.tokFlashTicks = tokFlashLen;
  }
  return saved;
}
