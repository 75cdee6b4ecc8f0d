// A headless terminal emulator (libvterm) for reading what a program drew:
// the text of rows, the cursor, the alternate screen and cell colours.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace testsupport {

class PtyProcess;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Cell {
  std::string text;       // the characters of the cell ("" for an empty one)
  std::optional<Rgb> fg;  // nullopt: the terminal's default colour
  std::optional<Rgb> bg;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool reverse = false;
  int width = 1;
};

class VtermScreen {
 public:
  VtermScreen(int rows, int cols);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(std::string_view bytes);
  void resize(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // The text of row r (from 0), trailing blanks removed.
  std::string row(int r) const;
  // Every row, joined by "\n" (trailing blank rows kept as empty rows).
  std::string text() const;
  bool contains(std::string_view s) const;
  // The first row (from 0) that contains `s`, or -1.
  int findRow(std::string_view s) const;

  Cell cell(int row, int col) const;
  bool cursorVisible() const { return cursorVisible_; }
  bool altScreen() const { return altScreen_; }
  int cursorRow() const;
  int cursorCol() const;

 private:
  static const void* callbacks();

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int cols_;
  bool cursorVisible_ = true;
  bool altScreen_ = false;
};

// Whether two cells look the same on screen: an erased cell and a written
// space do.
bool sameLook(const Cell& a, const Cell& b);

struct CellPos {
  int row = 0;
  int col = 0;
};

// The first cell where `got` looks different from `want` (of the same
// size), if any. The right half of a wide character is skipped: the headless
// terminal keeps stale attributes there that no terminal shows.
std::optional<CellPos> firstDifference(const VtermScreen& got, const VtermScreen& want);

// Pumps the program's output into the screen until `pred` holds or
// `timeout` passes; returns whether it held.
bool waitFor(PtyProcess& proc, VtermScreen& screen, const std::function<bool()>& pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace testsupport
