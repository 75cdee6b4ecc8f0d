#include "ui/meter.h"

#include <fmt/format.h>

#include "state/settings.h"
#include "ui/theme.h"

namespace ui {
namespace {

// At or below this share of the budget the count turns to the low colour.
constexpr double lowShare = 0.2;
// Each countdown step moves the meter by a seventh of the distance left.
constexpr int64_t tokCountdownDiv = 7;

std::string meterBox(const TokenMeter& meter) {
  const Palette& p = palette();
  const style::Style box = style::Style().background(meterBg).padding(0, 1);
  if (!meter.limited())
    return box.render(p.meterFrame.render("◆ ") + p.meterValue.render(shortCount(meter.used)) +
                      p.meterFrame.render(" today"));
  // The colour follows what is really left, so it changes at once on a charge
  // even while the shown value is still counting down.
  const bool low =
      static_cast<double>(meter.remaining()) / static_cast<double>(meter.budget) <= lowShare;
  const int64_t shown = meter.display < 0 ? 0 : meter.display;
  const std::string count = fmt::format("{}", shown);

  std::string inner = p.meterFrame.render("◆ ");
  inner += (low ? p.meterLow : p.meterValue).render(count);
  inner += p.meterFrame.render(" / " + shortCount(meter.budget));
  return box.render(inner);
}

std::string meterPrefix(const TokenMeter& meter) {
  const Palette& p = palette();
  // Without a limit the count goes up.
  if (meter.flashTicks > 0)
    return p.meterFlash.render(fmt::format("{}{}", meter.limited() ? '-' : '+', meter.flash)) + " ";
  if (meter.animating) return p.meterFlash.render("▼") + " ";
  return "";
}

}  // namespace

std::string renderTokenMeter(const TokenMeter& meter) {
  return meterPrefix(meter) + meterBox(meter);
}

std::string fitTokenMeter(const TokenMeter& meter, int cells) {
  std::string whole = renderTokenMeter(meter);
  if (style::displayWidth(whole) <= cells) return whole;
  return meterBox(meter);
}

void stepTokenAnim(TokenMeter& meter) {
  if (!meter.animating) {
    if (meter.flashTicks > 0) --meter.flashTicks;
    return;
  }
  auto finish = [&] {
    meter.display = meter.target;
    meter.animating = false;
    meter.flashTicks = tokFlashLen;
  };
  int64_t d = meter.display - meter.target;
  if (d < 1) return finish();
  int64_t step = d / tokCountdownDiv;
  if (step < 1) step = 1;
  meter.display -= step;
  if (meter.display <= meter.target) finish();
}

}  // namespace ui
