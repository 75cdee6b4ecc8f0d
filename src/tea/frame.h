// What a view returns: the screen's text and, for the mouse, a tag for each
// row that the model wants to recognise again under a click.
#pragma once

#include <string>
#include <vector>

namespace tea {

struct Frame {
  std::string text;  // the whole screen, rows split by "\n"
  // Row r of `text`, counted from the top, carries rowTags[r]; rows past the
  // end carry none. An empty tag is no tag.
  std::vector<std::string> rowTags;

  // The tag of row `y`, empty for none.
  const std::string& tagAt(int y) const {
    static const std::string none;
    if (y < 0 || static_cast<size_t>(y) >= rowTags.size()) return none;
    return rowTags[static_cast<size_t>(y)];
  }
};

}  // namespace tea
