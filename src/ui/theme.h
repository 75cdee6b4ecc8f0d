// The palette and the small text helpers every screen is laid out with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "style/style.h"

namespace ui {

// The fourteen named styles, built once and only read afterwards.
struct Palette {
  style::Style accent, accentDark, inputText, strong, muted, subtle, tokenNote, replyBar, codeChip,
      link, meterValue, meterLow, meterFlash, meterFrame;
};
const Palette& palette();

// Literal colours shared by several screens.
inline constexpr std::string_view inputBoxBg = "#111111";
inline constexpr std::string_view barBg = "#0f0000";
inline constexpr std::string_view bubbleBg = "#1a0000";
inline constexpr std::string_view bubbleFg = "#ffffff";

std::string ctr(std::string_view row, int width);
int64_t countLines(std::string_view text);
std::string padBetween(std::string_view left, std::string_view right, int width);
std::vector<std::string> wrapStr(std::string_view line, int n);

// As many of the leading `parts` as fit in `cells` cells, joined by `sep`:
// a row of hints loses its last hints on a narrow window instead of being
// cut inside a word. Empty when not even the first part fits.
std::string fitParts(const std::vector<std::string_view>& parts, std::string_view sep, int cells);

}  // namespace ui
