// The token meter: the small box that shows how much of today's budget is
// left, with the countdown marker and the flash of the last charge, and the
// animation that moves them tick by tick.
#pragma once

#include <string>
#include <string_view>

#include "core/token_meter.h"

namespace ui {

// Box background of the meter.
inline constexpr std::string_view meterBg = "#240505";

// The meter as one screen row: an optional prefix ("-N " while the last charge
// flashes, "▼ " while the shown value counts down) followed by the box.
std::string renderTokenMeter(const TokenMeter& meter);
// The meter for at most `cells` cells: whole when it fits, else the box
// alone, so a narrow window never shows half a box.
std::string fitTokenMeter(const TokenMeter& meter, int cells);

// One tick of the meter: a countdown step, or one tick less of flash.
void stepTokenAnim(TokenMeter& meter);

}  // namespace ui
