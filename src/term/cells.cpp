/*
 * Turns a row of styled text into one cell per column, and writes the escape bytes that lead from
 * one cell's look to another's. parseRow walks the row with a running set of attributes: style and
 * link sequences change it, and each cell made from text takes a copy. attrsChange goes the other
 * way, building both a list of differences and a full restatement and sending the shorter. Link
 * ids join the two directions, so attrsChange needs the table that parseRow filled, not cleared in
 * between.
 */
#include "term/cells.h"

#include "style/sgr.h"
#include "style/text.h"

namespace term {

namespace {

// The kind in the top byte keeps basic colour 0 (0x01000000) distinct from 0, the terminal's
// default.
constexpr Color basic(int i) {
  return 1u << 24 | static_cast<Color>(i);
}
constexpr Color indexed(int i) {
  // The mask keeps the index within 0 to 255, so 300 becomes 44.
  return 2u << 24 | static_cast<Color>(i & 0xff);
}
constexpr Color rgb(int r, int g, int b) {
  return 3u << 24 | static_cast<Color>((r & 0xff) << 16 | (g & 0xff) << 8 | (b & 0xff));
}

// The numbers of one SGR sequence; a missing number counts as 0 and
// sub-parameters (after ':') as the parameters that follow.
std::vector<int> sgrParams(std::string_view seq) {
  // Expects a whole sequence, "ESC [" up to the final letter; the substr below strips those three
  // bytes. "ESC [ m" leaves nothing and yields a single 0, a reset.
  std::vector<int> out;
  int v = 0;
  bool any = false;
  for (char c : seq.substr(2, seq.size() - 3)) {
    if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      // Capping at each digit keeps v * 10 from overflowing int, however long the number is.
      if (v > 99999) v = 99999;
      any = true;
    } else {
      out.push_back(v);
      v = 0;
      any = false;
    }
  }
  // The loop stores a number only when a separator ends it, so the last one is added here. "1;"
  // thus gives 1 and 0: bold, then reset.
  if (any || out.empty() || seq[seq.size() - 2] == ';' || seq[seq.size() - 2] == ':')
    out.push_back(v);
  return out;
}

// An extended colour (38 or 48) starting at p[i] (after the 38/48): 5;n or
// 2;r;g;b, where the colon form may carry an empty colour space id first.
Color extendedColor(const std::vector<int>& p, size_t& i, std::string_view seq) {
  // Moves the caller's i past what it reads, so in "38;5;1" the final 1 is not taken for bold.
  // Incomplete or unknown forms give 0, the default colour.
  if (i >= p.size()) return 0;
  const int kind = p[i++];
  if (kind == 5 && i < p.size()) return indexed(p[i++]);
  if (kind == 2) {
    // "38:2::r:g:b" has one number more than "38;2;r;g;b".
    const bool colonForm = seq.find("2::") != std::string_view::npos;
    // "38:2::1:2:3" parses to 38, 2, 0, 1, 2, 3; this steps over the 0 so that red is 1.
    if (colonForm && i + 3 < p.size()) ++i;
    if (i + 2 < p.size()) {
      Color c = rgb(p[i], p[i + 1], p[i + 2]);
      i += 3;
      return c;
    }
    // Too few numbers for a colour: use up the rest, or the 1 and 4 of "38;2;1;4" would switch on
    // bold and underline.
    i = p.size();
  }
  return 0;
}

void applySgr(std::string_view seq, Attrs& a) {
  const std::vector<int> p = sgrParams(seq);
  for (size_t i = 0; i < p.size();) {
    const int v = p[i++];
    switch (v) {
      case 0: {
        // SGR 0 does not end a hyperlink; only an OSC 8 sequence does, so the link outlives the
        // reset.
        const uint16_t link = a.link;
        a = Attrs{};
        a.link = link;
        break;
      }
      case 1: a.flags |= Attrs::bold; break;
      case 2: a.flags |= Attrs::dim; break;
      case 3: a.flags |= Attrs::italic; break;
      case 4:
      case 21: a.flags |= Attrs::underline; break;
      case 5:
      case 6: a.flags |= Attrs::blink; break;
      case 7: a.flags |= Attrs::reverse; break;
      case 8: a.flags |= Attrs::hidden; break;
      case 9: a.flags |= Attrs::strike; break;
      case 22: a.flags &= static_cast<uint16_t>(~(Attrs::bold | Attrs::dim)); break;
      case 23: a.flags &= static_cast<uint16_t>(~Attrs::italic); break;
      case 24: a.flags &= static_cast<uint16_t>(~Attrs::underline); break;
      case 25: a.flags &= static_cast<uint16_t>(~Attrs::blink); break;
      case 27: a.flags &= static_cast<uint16_t>(~Attrs::reverse); break;
      case 28: a.flags &= static_cast<uint16_t>(~Attrs::hidden); break;
      case 29: a.flags &= static_cast<uint16_t>(~Attrs::strike); break;
      case 38: a.fg = extendedColor(p, i, seq); break;
      case 39: a.fg = 0; break;
      case 48: a.bg = extendedColor(p, i, seq); break;
      case 49: a.bg = 0; break;
      default:
        // Codes outside these four ranges leave the attributes as they are. The bright colours map
        // to 8 to 15, so 91 becomes basic colour 9.
        if (v >= 30 && v <= 37) a.fg = basic(v - 30);
        if (v >= 90 && v <= 97) a.fg = basic(v - 90 + 8);
        if (v >= 40 && v <= 47) a.bg = basic(v - 40);
        if (v >= 100 && v <= 107) a.bg = basic(v - 100 + 8);
        break;
    }
  }
}

void appendInt(std::string& out, uint32_t v) {
  // Digits come out lowest first and are then copied in reverse. A uint32_t has at most 10 digits,
  // and the do loop makes 0 print as "0".
  char buf[12];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out += buf[--n];
}

void appendParam(std::string& out, std::string_view p) {
  // The list never begins with ';', which attrsChange relies on when it puts its own ';' in front
  // to mean a reset.
  if (!out.empty()) out += ';';
  out += p;
}

void appendColor(std::string& out, Color c, bool fg) {
  if (!out.empty()) out += ';';
  const uint32_t kind = c >> 24, v = c & 0xffffff;
  // Reached only from deltaParams; fullParams skips default colours because the reset before it
  // already restores them.
  if (kind == 0) {
    out += fg ? "39" : "49";
  } else if (kind == 1) {
    // Undoes the mapping in applySgr: foreground 9 gives 90 - 8 + 9 = 91, background 9 gives 101.
    appendInt(out, (v < 8 ? (fg ? 30 : 40) : (fg ? 90 - 8 : 100 - 8)) + v);
  } else if (kind == 2) {
    out += fg ? "38;5;" : "48;5;";
    appendInt(out, v);
  } else {
    out += fg ? "38;2;" : "48;2;";
    appendInt(out, v >> 16 & 0xff);
    out += ';';
    appendInt(out, v >> 8 & 0xff);
    out += ';';
    appendInt(out, v & 0xff);
  }
}

struct FlagCode {
  uint16_t flag;
  const char* on;
  const char* off;
};
constexpr FlagCode flagCodes[] = {
    {Attrs::bold, "1", "22"},   {Attrs::dim, "2", "22"},    {Attrs::italic, "3", "23"},
    {Attrs::underline, "4", "24"}, {Attrs::blink, "5", "25"}, {Attrs::reverse, "7", "27"},
    {Attrs::hidden, "8", "28"}, {Attrs::strike, "9", "29"},
};

// Parameters that set everything of `to` on a terminal without attributes.
std::string fullParams(const Attrs& to) {
  std::string out;
  for (const auto& f : flagCodes)
    if (to.flags & f.flag) appendParam(out, f.on);
  if (to.fg != 0) appendColor(out, to.fg, true);
  if (to.bg != 0) appendColor(out, to.bg, false);
  return out;
}

// Parameters that change only what differs from `from`.
std::string deltaParams(const Attrs& from, const Attrs& to) {
  std::string out;
  // Flags set in `from` but not in `to`.
  const uint16_t off = from.flags & ~to.flags;
  // 22 switches bold and dim off together.
  const bool boldDimOff = (off & (Attrs::bold | Attrs::dim)) != 0;
  if (boldDimOff) appendParam(out, "22");
  for (const auto& f : flagCodes) {
    const bool boldOrDim = f.flag == Attrs::bold || f.flag == Attrs::dim;
    if ((off & f.flag) && !boldOrDim) appendParam(out, f.off);
    // After a 22 neither bold nor dim counts as on, so the one that should stay is set again: bold
    // and dim to dim alone gives "22;2".
    const bool wasOn = (from.flags & f.flag) && !(boldOrDim && boldDimOff);
    if ((to.flags & f.flag) && !wasOn) appendParam(out, f.on);
  }
  if (to.fg != from.fg) appendColor(out, to.fg, true);
  if (to.bg != from.bg) appendColor(out, to.bg, false);
  return out;
}

}  // namespace

uint16_t LinkTable::intern(std::string_view openSequence) {
  auto it = ids_.find(std::string(openSequence));
  if (it != ids_.end()) return it->second;
  // When the table is full, new links get 0 and their text shows without a hyperlink; those
  // already known are still found above.
  if (seqs_.size() >= 0xfffe) return 0;
  seqs_.emplace_back(openSequence);
  // Taken after the append, so ids start at 1 and 0 stays free for "no link"; sequence() subtracts
  // the 1 again.
  const auto id = static_cast<uint16_t>(seqs_.size());
  ids_.emplace(seqs_.back(), id);
  return id;
}

void LinkTable::clear() {
  // Numbering starts over at 1, so cells parsed earlier must not be used with the table
  // afterwards.
  seqs_.clear();
  ids_.clear();
}

std::vector<Cell> parseRow(std::string_view row, int width, LinkTable& links) {
  std::vector<Cell> cells;
  const auto w = static_cast<size_t>(width > 0 ? width : 0);
  cells.reserve(w);
  Attrs cur;
  size_t i = 0;
  while (i < row.size() && cells.size() < w) {
    // Most cells are one printable ASCII character that no combining mark
    // follows: no need to find the cluster's end.
    const auto c = static_cast<unsigned char>(row[i]);
    if (c >= 0x20 && c < 0x7f &&
        (i + 1 == row.size() || static_cast<unsigned char>(row[i + 1]) < 0x80)) {
      cells.push_back(Cell{static_cast<uint32_t>(i), 1, 1, cur});
      ++i;
      continue;
    }
    const style::Unit u = style::nextUnit(row, i);
    if (u.kind == style::Unit::escape) {
      const std::string_view seq = row.substr(i, u.len);
      if (style::sgr::isSgr(seq)) {
        applySgr(seq, cur);
      } else if (const auto kind = style::sgr::linkKind(seq); kind != style::sgr::Link::none) {
        // An opening sequence replaces the current link without needing a close first.
        cur.link = kind == style::sgr::Link::opens ? links.intern(seq) : 0;
      }
    } else if (u.kind == style::Unit::cluster) {
      if (u.width <= 0) {
        // A mark with no width of its own joins the cell before it when its
        // bytes follow that cell's directly.
        if (!cells.empty() && cells.back().off + cells.back().len == u.pos && cells.back().len)
          cells.back().len = static_cast<uint16_t>(cells.back().len + u.len);
      } else if (cells.size() + static_cast<size_t>(u.width) <= w) {
        Cell c{static_cast<uint32_t>(u.pos), static_cast<uint16_t>(u.len > 0xffff ? 0xffff : u.len),
               static_cast<uint8_t>(u.width > 2 ? 2 : u.width), cur};
        cells.push_back(c);
        // The continuation cell carries the same attributes as its cluster, so both columns
        // compare alike when the style changes.
        for (int k = 1; k < c.width; ++k) cells.push_back(Cell{0, 0, 0, cur});
      } else {
        // A wide cluster that would cross the right edge ends the row; its column is filled with a
        // blank below.
        break;
      }
    }
    i += u.len;
  }
  while (cells.size() < w) cells.push_back(Cell{});
  return cells;
}

std::string attrsChange(const Attrs& from, const Attrs& to, const LinkTable& links) {
  std::string out;
  if (from.link != to.link) {
    if (to.link != 0)
      out += links.sequence(to.link);
    else
      out += style::sgr::linkEnd;
  }
  // Links were dealt with above; clearing them here means a change of link alone writes no SGR
  // sequence.
  Attrs a = from, b = to;
  a.link = b.link = 0;
  if (a == b) return out;
  const std::string delta = deltaParams(a, b);
  // The + 1 below counts the ';' that stands for the reset. From bold, italic and underline to
  // bold, the delta "23;24" loses to ";1"; on a tie the delta is sent.
  const std::string full = fullParams(b);
  out += "\x1b[";
  // An empty first parameter means 0, the reset: "ESC [ m", "ESC [ ; 1 m".
  if (full.size() + 1 < delta.size() || (full.empty() && !delta.empty()))
    out += full.empty() ? "" : ";" + full;
  else
    out += delta;
  out += 'm';
  return out;
}

}  // namespace term
