// Styles: small values that turn a string into styled terminal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace style {

// How colours reach the terminal.
enum class ColorMode { trueColor, ansi256, none };

// From the environment: none when NO_COLOR is set, 24-bit when COLORTERM
// says truecolor or 24bit, otherwise the nearest of the 256 colours.
ColorMode detectColorMode();
// The mode used by every render; set once at start (default: trueColor).
void setColorMode(ColorMode mode);
ColorMode colorMode();

class Style {
 public:
  // Colours are "#rrggbb"; anything else leaves the colour unset.
  Style foreground(std::string_view hex) const;
  Style background(std::string_view hex) const;
  Style bold(bool on = true) const;
  Style italic(bool on = true) const;
  Style underline(bool on = true) const;
  // Every rendered row is exactly this many cells (negative counts as 0,
  // which means no fixed width).
  Style width(int cells) const;
  Style padding(int vertical, int horizontal) const;

  // Renders each row of `text` (rows split at "\n"): with a width, wraps
  // words to fit inside the horizontal padding, pads and fills to the width
  // in the background colour. Every row opens and closes its own attributes.
  std::string render(std::string_view text) const;

 private:
  // ...
};

// Cells that `s` occupies on screen; escape sequences count 0, each grapheme
// cluster its terminal width. With several rows, the widest.
int displayWidth(std::string_view s);

// `s` without its escape sequences.
std::string stripAnsi(std::string_view s);

}  // namespace style
