// The renderer turns frames (the whole screen as text, rows split by "\n")
// into the bytes that bring the terminal from the last frame to the new one.
// It does no I/O, so it can be tested without a terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "style/style.h"
#include "term/cells.h"

namespace term {

// The rows of `view` as they fit a window of `width` × `height` cells: when
// there are more rows than the window holds, the last ones (the bottom of
// the screen stays in view); every row cut to the width and stripped of
// control characters other than escape sequences. A size of 0 means unknown
// (no limit).
std::vector<std::string> frameRows(std::string_view view, int width, int height);

class Renderer {
 public:
  // For a terminal of `profile`: a row new in a frame is adapted to it once
  // it is cut to the window, before its cells are compared or written.
  explicit Renderer(style::Profile profile = {}) : profile_(profile) {}

  // Bytes that draw `view`: only the cells that differ from the last frame
  // (moving a band of rows with a scroll region when it moved as a block),
  // wrapped in synchronized output; empty when nothing changed.
  std::string render(std::string_view view);

  // The window changed size: the next frame repaints everything.
  void resize(int width, int height);
  // The screen content is unknown (a new screen): the next frame repaints.
  void invalidate() { repaint_ = true; }

  int width() const { return width_; }
  int height() const { return height_; }
  // Rows of the last frame drawn.
  int rows() const { return static_cast<int>(last_.size()); }

 private:
  // A row on screen: the view's line it came from, its text as drawn, and
  // its cells once they were needed.
  struct Line {
    std::string source;
    std::string text;
    std::vector<Cell> cells;
    bool parsed = false;
  };
  const std::vector<Cell>& cellsOf(Line& line, int width);

  style::Profile profile_;
  int width_ = 0;
  int height_ = 0;
  bool repaint_ = true;
  std::vector<Line> last_;
  LinkTable links_;
};

}  // namespace term
