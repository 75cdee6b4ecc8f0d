// Display widths and cutting rows to a width.
//
// Properties (a and b valid UTF-8 without escapes or line feeds; bytes of
// broken characters may join into one, so those are left out):
// - the width of rows joined by a line feed is the wider of the two;
// - styling between two texts measures between their plain join and the
//   two side by side: an escape ends a grapheme cluster, so a joiner at the
//   start of the second text no longer joins it to the first (the wider,
//   safe reading for terminals that would not join them either);
// - joining two texts never makes them wider than side by side;
// - a cut row fits its width, and cutting leaves a row that already fits
//   as it is.
#include <algorithm>
#include <string>

#include "fuzz_util.h"
#include "style/style.h"
#include "ui/safe_text.h"

namespace {

std::string plainPart(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\x1b' && c != '\n') out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int cells = in.byte() % 100;
  std::string a = plainPart(in.part());
  std::string b = plainPart(in.rest());
  if (!fuzz::validUtf8(a) || !fuzz::validUtf8(b)) return 0;

  const int wa = style::displayWidth(a);
  const int wb = style::displayWidth(b);
  fuzz::check(wa >= 0 && wb >= 0, "a negative width");
  fuzz::check(style::displayWidth(a + "\n" + b) == std::max(wa, wb),
              "rows joined by a line feed are not as wide as the wider", a + "|" + b);
  const int wab = style::displayWidth(a + b);
  const int styled = style::displayWidth(a + "\x1b[1;31m" + b + "\x1b[0m");
  fuzz::check(wab <= styled && styled <= wa + wb, "styling changed the width", a + "|" + b);
  fuzz::check(wab <= wa + wb, "joined text wider than its parts", a + "|" + b);
  fuzz::check(style::stripAnsi(a) == a, "stripping changed text without escapes", a);

  std::string safeA = ui::displaySafe(a);
  std::string cut = ui::cutToWidth(safeA, cells);
  fuzz::check(style::displayWidth(cut) <= cells, "a cut row wider than its width", cut);
  if (style::displayWidth(safeA) <= cells)
    fuzz::check(style::stripAnsi(cut) == safeA, "cutting changed a row that fits", safeA);
  std::string ell = ui::cutWithEllipsis(safeA, cells);
  fuzz::check(style::displayWidth(ell) <= cells, "an ellipsis row wider than its width", ell);
  return 0;
}
