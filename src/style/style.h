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

// From the environment: whether the terminal can take OSC 8 hyperlinks.
// VELMAR_HYPERLINKS=1 or 0 decides; otherwise every terminal but the Linux
// console, "dumb" and the old VT models, which would show the sequence.
bool detectHyperlinks();

// What a terminal shows of styled text. Styles always render 24-bit colours
// and hyperlinks; the one writer to the terminal adapts them to its profile,
// so what a screen looks like never depends on where it is shown.
struct Profile {
  ColorMode colors = ColorMode::trueColor;
  bool links = true;
  bool operator==(const Profile&) const = default;
};
// The profile of the terminal the environment describes.
Profile detectProfile();

// `text` as a terminal of `profile` takes it: 24-bit colours become the
// nearest of the 256 or go with every other colour when it shows none, and
// hyperlinks go when it takes none. Text and other attributes are kept.
std::string adapt(std::string_view text, const Profile& profile);

// `text` (one row, possibly styled) as a hyperlink to `url` when `url` is a
// plain web or mail address; otherwise `text` unchanged. The link opens and
// closes around the row, and every row of one address carries the same id,
// so a terminal treats a wrapped link as one.
std::string hyperlink(std::string_view text, std::string_view url);

class Style {
 public:
  // Colours are "#rrggbb"; anything else leaves the colour unset.
  Style foreground(std::string_view hex) const;
  Style background(std::string_view hex) const;
  Style bold(bool on = true) const;
  Style italic(bool on = true) const;
  Style underline(bool on = true) const;
  Style strikethrough(bool on = true) const;
  // Every rendered row is exactly this many cells (negative counts as 0,
  // which means no fixed width; more than 10000 counts as 10000).
  Style width(int cells) const;
  Style padding(int vertical, int horizontal) const;

  // Renders each row of `text` (rows split at "\n"): with a width, wraps
  // words to fit inside the horizontal padding, pads and fills to the width
  // in the background colour. Every row opens and closes its own attributes.
  std::string render(std::string_view text) const;

  // Whether nothing at all is set: rendering then returns the text as it is.
  bool empty() const { return props == 0; }
  // The SGR sequence that switches this style's colours and attributes on
  // (empty when it would change nothing).
  std::string openSequence() const;

 private:
  // One bit per property, so an unset property differs from a set default.
  enum Prop : uint8_t {
    propFg = 1 << 0,
    propBg = 1 << 1,
    propBold = 1 << 2,
    propItalic = 1 << 3,
    propUnderline = 1 << 4,
    propWidth = 1 << 5,
    propPadding = 1 << 6,
    propStrike = 1 << 7,
  };
  bool has(Prop p) const { return (props & p) != 0; }
  std::string renderRows(std::string_view text) const;

  uint8_t props = 0;
  uint32_t fg = 0, bg = 0;  // 0xrrggbb
  bool isBold = false, isItalic = false, isUnderline = false, isStrike = false;
  int cells = 0;
  int padV = 0, padH = 0;
};

// The reset that closes every rendered row.
inline constexpr std::string_view sgrReset = "\x1b[0m";

// The entry of the 256-colour palette (6x6x6 cube or grey ramp) that looks
// nearest to a 24-bit colour; a colour with a clear hue keeps it.
int nearest256(uint32_t rgb);

// Cells that `s` occupies on screen; escape sequences count 0, each grapheme
// cluster its terminal width. With several rows, the widest.
int displayWidth(std::string_view s);

// `s` without its escape sequences.
std::string stripAnsi(std::string_view s);

}  // namespace style
