#include "ui/meter.h"

#include <fmt/format.h>

#include "core/tokens.h"
#include "state/settings.h"
#include "ui/theme.h"

namespace ui {
namespace {

// At or below this share of the budget the count turns to the low colour.
constexpr double lowShare = 0.2;
// Each countdown step moves the meter by a seventh of the distance left.
constexpr int64_t tokCountdownDiv = 7;

std::string meterBox(const App& app) {
  const Palette& p = palette();
  // The colour follows what is really left, so it changes at once on a charge
  // even while the shown value is still counting down.
  const bool low =
      static_cast<double>(tokRemaining(app)) / static_cast<double>(dailyBudget) <= lowShare;
  const int64_t shown = app.tokDisplay < 0 ? 0 : app.tokDisplay;
  const std::string count = fmt::format("{}", shown);

  std::string inner = p.meterFrame.render("◆ ");
  inner += (low ? p.meterLow : p.meterValue).render(count);
  inner += p.meterFrame.render(fmt::format(" / {}k", dailyBudget / 1000));
  return style::Style().background(meterBg).padding(0, 1).render(inner);
}

std::string meterPrefix(const App& app) {
  const Palette& p = palette();
  if (app.tokFlashTicks > 0) return p.meterFlash.render(fmt::format("-{}", app.tokFlash)) + " ";
  if (app.tokAnimating) return p.meterFlash.render("▼") + " ";
  return "";
}

}  // namespace

std::string renderTokenMeter(const App& app) {
  return meterPrefix(app) + meterBox(app);
}

std::string fitTokenMeter(const App& app, int cells) {
  std::string whole = renderTokenMeter(app);
  if (style::displayWidth(whole) <= cells) return whole;
  return meterBox(app);
}

void stepTokenAnim(App& app) {
  if (!app.tokAnimating) {
    if (app.tokFlashTicks > 0) --app.tokFlashTicks;
    return;
  }
  auto finish = [&] {
    app.tokDisplay = app.tokTarget;
    app.tokAnimating = false;
    app.tokFlashTicks = tokFlashLen;
  };
  int64_t d = app.tokDisplay - app.tokTarget;
  if (d < 1) return finish();
  int64_t step = d / tokCountdownDiv;
  if (step < 1) step = 1;
  app.tokDisplay -= step;
  if (app.tokDisplay <= app.tokTarget) finish();
}

}  // namespace ui
