// A row of styled text as the terminal will hold it: one cell per column,
// each with its characters, its attributes and its hyperlink. The renderer
// compares rows cell by cell and writes attribute changes from one cell's
// state to the next, so it only needs the attributes a terminal can show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace term {

// A colour as the row asked for it: kind in the top byte (0 the terminal's
// default, 1 one of the 16 basic colours, 2 an entry of the 256, 3 24-bit)
// and the index or 0xrrggbb below. Two colours a terminal shows the same way
// compare equal.
using Color = uint32_t;

struct Attrs {
  enum Flag : uint16_t {
    bold = 1 << 0,
    dim = 1 << 1,
    italic = 1 << 2,
    underline = 1 << 3,
    blink = 1 << 4,
    reverse = 1 << 5,
    hidden = 1 << 6,
    strike = 1 << 7,
  };
  Color fg = 0;
  Color bg = 0;
  uint16_t flags = 0;
  uint16_t link = 0;  // 0: no hyperlink; otherwise an id of the LinkTable

  bool operator==(const Attrs&) const = default;
  bool plain() const { return fg == 0 && bg == 0 && flags == 0 && link == 0; }
};

// One column. A cluster two cells wide takes its column and the next one,
// which holds a continuation cell (width 0, no text).
struct Cell {
  uint32_t off = 0;  // its characters: bytes [off, off + len) of the row's text
  uint16_t len = 0;
  uint8_t width = 1;
  Attrs attrs;
};

// Hyperlink targets seen in rows, by a short id that cells carry.
class LinkTable {
 public:
  uint16_t intern(std::string_view openSequence);
  const std::string& sequence(uint16_t id) const { return seqs_[id - 1]; }
  // Ids are never reused while rows may hold them; the renderer starts a
  // new table (and repaints) when this grows large.
  size_t size() const { return seqs_.size(); }
  void clear();

 private:
  std::vector<std::string> seqs_;
  std::unordered_map<std::string, uint16_t> ids_;
};

// The cells of one row (no line breaks, no control characters) in a window
// `width` columns wide: attributes from its SGR sequences, links from its
// OSC 8 sequences; other escape sequences are dropped. Columns past the
// row's end are blank: a space without attributes.
std::vector<Cell> parseRow(std::string_view row, int width, LinkTable& links);

// The text of a cell, a space for a blank one.
inline std::string_view cellText(std::string_view row, const Cell& c) {
  return c.len == 0 && c.width > 0 ? std::string_view(" ") : row.substr(c.off, c.len);
}

inline bool sameCell(std::string_view rowA, const Cell& a, std::string_view rowB, const Cell& b) {
  if (a.width != b.width || !(a.attrs == b.attrs)) return false;
  if (a.len == 1 && b.len == 1) return rowA[a.off] == rowB[b.off];
  return cellText(rowA, a) == cellText(rowB, b);
}

// A space without attributes, which an erase leaves behind.
inline bool blankCell(std::string_view row, const Cell& c) {
  return c.width == 1 && c.attrs.plain() && cellText(row, c) == " ";
}

// The shortest bytes that switch the terminal's attributes from `from` to
// `to` (empty when they are equal): the changed attributes alone, or a
// reset followed by all of `to`, whichever is shorter; the hyperlink
// switched with OSC 8.
std::string attrsChange(const Attrs& from, const Attrs& to, const LinkTable& links);

}  // namespace term
