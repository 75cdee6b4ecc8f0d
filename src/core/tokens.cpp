#include "core/tokens.h"

#include "state/budget.h"

int64_t tokRemaining(const App& app) {
  return app.meter.remaining();
}

void rollDay(App& app) {
  app.meter.rollDay(todayKey(app.clock()));
}

int64_t budgetLeft(App& app) {
  rollDay(app);
  return tokRemaining(app);
}

SaveResult deductTokens(App& app, int64_t n) {
  if (n < 1) return {.path = usagePath(app.dataDir), .error = {}};
  rollDay(app);
  SaveResult saved = app.meter.charge(app.dataDir, n);
  app.session.addTokens(n);
  return saved;
}
