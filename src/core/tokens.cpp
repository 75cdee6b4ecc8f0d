#include "core/tokens.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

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

int64_t promptEstimate(const App& app) {
  // Each message costs a few tokens of framing besides its text.
  constexpr int64_t perMessage = 4;
  int64_t n = estTokens(app.projectNotes.message);
  for (const HistRec& rec : app.history) n = satAdd(n, estTokens(rec.content) + perMessage);
  return n;
}

int64_t contextSize(const App& app) {
  if (app.chosen.model < 0 || app.chosen.model >= static_cast<int64_t>(app.models.size()))
    return 0;
  return app.models[static_cast<size_t>(app.chosen.model)].context;
}

std::string budgetNote(const App& app) {
  return limitNote(app.meter.budget, !app.otherService);
}

ReplyCharge replyCharge(int64_t toks, size_t textBytes, bool partial, int64_t budget) {
  ReplyCharge out{toks, toks};
  if (partial && std::cmp_greater(out.counted, textBytes))
    out.counted = static_cast<int64_t>(textBytes);
  out.toks = budget > 0 ? std::min(out.counted, budget) : out.counted;
  return out;
}

std::string overBudgetNote(const ReplyCharge& charge) {
  return fmt::format("_this reply came to {} tokens, more than a day's budget: it was charged {}._",
                     charge.counted, charge.toks);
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
      [dataDir = app.dataDir, day = app.meter.day, known, n,
       budget = app.meter.budget]() -> std::optional<Msg> {
        auto [used, saved] = chargeDay(dataDir, day, known, n, budget);
        return Msg(ChargeSavedMsg{day, used, std::move(saved)});
      });
}
