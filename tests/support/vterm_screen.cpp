/*
 * Feeds program output to libvterm and reads the resulting screen back as cells and strings. Bytes
 * enter through feed and change libvterm's own grid, while a callback copies cursor visibility and
 * the alternate-screen state into members during parsing. The text and search queries go through
 * cell, which reads the grid afresh, so their answers hold until the next feed or resize. waitFor
 * ties this to a PtyProcess by feeding what it reads until a condition holds.
 */
#include "vterm_screen.h"

#include <vterm.h>

#include "pty_process.h"
#include "text/utf8.h"
#include "wait.h"

namespace testsupport {

namespace {

// The default test comes first, since after conversion just red, green and blue are returned.
std::optional<Rgb> colour(const VTermScreen* screen, VTermColor c, bool isFg) {
  if (isFg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return std::nullopt;
  vterm_screen_convert_color_to_rgb(screen, &c);
  return Rgb{c.rgb.red, c.rgb.green, c.rgb.blue};
}

}  // namespace

const void* VtermScreen::callbacks() {
  // Static because libvterm keeps the pointer it is given, so the table must outlive the screens
  // using it.
  static const VTermScreenCallbacks cb = [] {
    VTermScreenCallbacks c{};
    c.settermprop = [](VTermProp prop, VTermValue* val, void* user) -> int {
      auto* self = static_cast<VtermScreen*>(user);
      if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = val->boolean;
      if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = val->boolean;
      return 1;
    };
    return c;
  }();
  return &cb;
}

VtermScreen::VtermScreen(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // The callbacks get this object's address, so it must stay put; setting them before the reset
  // lets them hear what the reset reports.
  vterm_screen_set_callbacks(screen_, static_cast<const VTermScreenCallbacks*>(callbacks()), this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() {
  vterm_free(vt_);
}

void VtermScreen::feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void VtermScreen::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

Cell VtermScreen::cell(int row, int col) const {
  Cell out;
  VTermScreenCell c{};
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return out;
  if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &c)) return out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
    // libvterm marks the right half of a wide character with -1, which is no code point.
    if (c.chars[i] == static_cast<uint32_t>(-1)) break;
    utf8::appendRune(out.text, c.chars[i]);
  }
  out.fg = colour(screen_, c.fg, true);
  out.bg = colour(screen_, c.bg, false);
  out.bold = c.attrs.bold;
  out.italic = c.attrs.italic;
  out.underline = c.attrs.underline != 0;
  out.strike = c.attrs.strike;
  out.reverse = c.attrs.reverse;
  // Kept at 1 or more, because row advances by it and would loop forever on 0.
  out.width = c.width > 0 ? c.width : 1;
  return out;
}

std::string VtermScreen::row(int r) const {
  std::string out;
  for (int col = 0; col < cols_;) {
    Cell c = cell(r, col);
    out += c.text.empty() ? " " : c.text;
    col += c.width;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string VtermScreen::text() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) {
    if (r > 0) out += '\n';
    out += row(r);
  }
  return out;
}

bool VtermScreen::contains(std::string_view s) const {
  return findRow(s) >= 0;
}

// Searches row by row, so text that wraps over two rows is not found, nor are trailing blanks,
// which row has cut.
int VtermScreen::findRow(std::string_view s) const {
  for (int r = 0; r < rows_; ++r)
    if (row(r).find(s) != std::string::npos) return r;
  return -1;
}

int VtermScreen::cursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int VtermScreen::cursorCol() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

bool sameLook(const Cell& a, const Cell& b) {
  const std::string_view ta = a.text.empty() ? " " : std::string_view(a.text);
  const std::string_view tb = b.text.empty() ? " " : std::string_view(b.text);
  return ta == tb && a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.italic == b.italic &&
         a.underline == b.underline && a.strike == b.strike && a.reverse == b.reverse &&
         a.width == b.width;
}

std::optional<CellPos> firstDifference(const VtermScreen& got, const VtermScreen& want) {
  for (int r = 0; r < want.rows(); ++r)
    for (int c = 0; c < want.cols();) {
      const Cell b = want.cell(r, c);
      if (!sameLook(got.cell(r, c), b)) return CellPos{r, c};
      c += b.width > 1 ? b.width : 1;
    }
  return std::nullopt;
}

bool waitFor(PtyProcess& proc, VtermScreen& screen, const std::function<bool()>& pred,
             std::chrono::milliseconds timeout) {
  // The check feeds waiting output before asking pred, and waitUntil checks once more after the
  // last slice, so output read there still counts.
  return waitUntil(
      [&] {
        screen.feed(proc.read(std::chrono::milliseconds(0)));
        return pred();
      },
      timeout, [&](std::chrono::milliseconds slice) { screen.feed(proc.read(slice)); });
}

}  // namespace testsupport
