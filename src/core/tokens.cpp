#include "core/tokens.h"

#include "core/saves.h"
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

void deductTokens(App& app, int64_t n) {
  if (n < 1) return;
  rollDay(app);
  // What this copy knew of the day before the charge: the save adds n to it,
  // or to what usage.json holds if another copy has charged more.
  const int64_t known = app.meter.used;
  app.meter.charge(n);
  app.session.addTokens(n);
  queueSaveReporting(
      app, usagePath(app.dataDir),
      [dataDir = app.dataDir, day = app.meter.day, known, n]() -> std::optional<Msg> {
        auto [used, saved] = chargeDay(dataDir, day, known, n);
        return Msg(ChargeSavedMsg{day, used, std::move(saved)});
      });
}
