/*
 * Turns keys into cursor moves and edits on whichever line the caller passes. edit() tries line
 * moves, then cursor moves, then removals and insertions, and its result tells the caller whether
 * the text changed or the key is still to be handled. Big pastes go into the line as chips whose
 * texts stay in `chips`, so expand() has to run on a line before its real text is used. Recalled
 * lines come from `recall` and replace the whole line.
 */
#include "core/input_lines.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "state/history_file.h"
#include "style/style.h"
#include "text/grapheme.h"
#include "text/utf8.h"

namespace {

// Where a cursor key puts the cursor; nothing for any other key.
std::optional<size_t> cursorMove(const EditLine& line, const tea::KeyMsg& key) {
  const std::string& t = key.type;
  const bool runes = t == tea::keyRunes;
  if (t == "left") return line.prevCluster();
  if (t == "right") return line.nextCluster();
  if (t == "ctrl+left" || (runes && key.alt && key.runes == "b")) return line.prevWord();
  if (t == "ctrl+right" || (runes && key.alt && key.runes == "f")) return line.nextWord();
  if (t == "home" || t == "ctrl+a") return line.lineStart();
  if (t == "end" || t == "ctrl+e") return line.lineEnd();
  return std::nullopt;
}

// The byte on the line above (`up`) or below the cursor's that stands at
// the cursor's column, or the end of that line when it is shorter; nothing
// on the first line going up or the last going down.
std::optional<size_t> lineMove(const EditLine& line, bool up) {
  const size_t start = line.lineStart();
  if (up ? start == 0 : line.lineEnd() == line.size()) return std::nullopt;
  // The column is counted in screen cells, not bytes, so that wide and multibyte characters line
  // up.
  const int col = style::displayWidth(line.slice(start, line.cursor()));
  size_t from = 0, to = 0;  // the target line
  if (up) {
    // start - 1 is the line break that ends the line above, so `to` leaves it out.
    to = start - 1;
    const std::string head = line.slice(0, to);
    const size_t nl = head.rfind('\n');
    from = nl == std::string::npos ? 0 : nl + 1;
  } else {
    from = line.lineEnd() + 1;
    const std::string tail = line.slice(from, line.size());
    const size_t nl = tail.find('\n');
    to = nl == std::string::npos ? line.size() : from + nl;
  }
  const std::string target = line.slice(from, to);
  size_t at = 0;
  int cells = 0;
  while (at < target.size()) {
    const size_t len = utf8::firstClusterLen(std::string_view(target).substr(at));
    const int w = style::displayWidth(target.substr(at, len));
    // A cluster that would cross the column is not entered: with column 3 and clusters two cells
    // wide, the cursor stops after the first, at cell 2.
    if (cells + w > col) break;
    cells += w;
    at += len;
  }
  return from + at;
}

}  // namespace

std::string PasteChips::add(std::string text) {
  // Text without a line break counts as one line, so 9 breaks make 10 lines and still go in as
  // they are, while 10 breaks make a chip.
  const int64_t lines = std::count(text.begin(), text.end(), '\n') + 1;
  if (lines <= linesMost && utf8::countCodePoints(text) <= charsMost) return text;
  // Each chip takes the next code point, even for a text pasted before, so an earlier chip keeps
  // its own text.
  const char32_t cp = next++;
  texts.emplace(cp, std::move(text));
  std::string chip;
  utf8::appendRune(chip, cp);
  return chip;
}

const std::string* PasteChips::text(char32_t cp) const {
  const auto it = texts.find(cp);
  return it == texts.end() ? nullptr : &it->second;
}

std::string PasteChips::label(char32_t cp) const {
  const std::string* t = text(cp);
  if (!t) return {};
  const int64_t lines = std::count(t->begin(), t->end(), '\n') + 1;
  // A KB here is 1000 bytes: 4800 bytes show as 4.8 KB and 1500000 as 1.5 MB.
  const double kb = static_cast<double>(t->size()) / 1000.0;
  char size[32];
  if (kb < 1000)
    std::snprintf(size, sizeof size, "%.1f KB", kb);
  else
    std::snprintf(size, sizeof size, "%.1f MB", kb / 1000.0);
  return "[pasted " + std::to_string(lines) + (lines == 1 ? " line · " : " lines · ") + size + "]";
}

std::string PasteChips::expand(std::string_view s) const {
  if (texts.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decodeRune(s, i);
    // Chips start at 0x100000 and so take four bytes in UTF-8; shorter characters skip the lookup.
    // A text put in is not itself searched for chips.
    const std::string* t = r.len == 4 ? text(r.cp) : nullptr;
    if (t)
      out += *t;
    else
      out.append(s.substr(i, r.len));
    i += r.len;
  }
  return out;
}

void InputLines::remember(std::string line) {
  recall.reset(withLine(recall.lines(), std::move(line)));
}

bool InputLines::walk(EditLine& line, bool older) {
  std::optional<std::string> recalled = older ? recall.older(line) : recall.newer();
  if (!recalled) return false;
  // The assignment also puts the cursor at the end of the recalled line.
  line = std::move(*recalled);
  return true;
}

bool InputLines::continueLine(EditLine& line) {
  const size_t at = line.cursor();
  // The cursor must stand right after the "\" and at the end of its line, though further lines may
  // follow.
  if (at == 0 || line.byteAt(at - 1) != '\\' || line.lineEnd() != at) return false;
  // erase() leaves the cursor where the "\" was, so the line break goes in at that spot.
  line.erase(at - 1, at);
  line.insert("\n");
  return true;
}

LineEdit InputLines::edit(EditLine& line, const tea::KeyMsg& key) {
  const std::string& t = key.type;
  if (t == "up" || t == "down") {
    const auto to = lineMove(line, t == "up");
    if (!to) return LineEdit::none;
    line.setCursor(*to);
    return LineEdit::moved;
  }
  if (t == "ctrl+j" || t == "shift+enter") {
    line.insert("\n");
    return LineEdit::typed;
  }
  // ctrl+a, ctrl+e and the word moves are not among these, so they count as moves even on an empty
  // line.
  const bool arrows = t == "left" || t == "right" || t == "home" || t == "end";
  if (arrows && line.empty()) return LineEdit::none;
  if (const auto to = cursorMove(line, key)) {
    line.setCursor(*to);
    return LineEdit::moved;
  }
  const size_t at = line.cursor();
  if (t == "backspace") {
    line.erase(line.prevCluster(), at);
    return LineEdit::cut;
  }
  // On an empty line ctrl+d falls through to `none`, which leaves it to the caller.
  if (t == "delete" || (t == "ctrl+d" && !line.empty())) {
    line.erase(at, line.nextCluster());
    return LineEdit::cut;
  }
  if (t == "ctrl+k" || t == "ctrl+u" || t == "ctrl+w") {
    // ctrl+k on a line's end takes the line break, as in a shell's editor.
    size_t from = at, to = at;
    if (t == "ctrl+k") to = line.lineEnd() == at ? std::min(at + 1, line.size()) : line.lineEnd();
    if (t == "ctrl+u") from = line.lineStart();
    if (t == "ctrl+w") from = line.prevWord();
    // Nothing to remove: `killed` keeps its text, so ctrl+y still gives back the last real
    // removal.
    if (from == to) return LineEdit::moved;
    killed = line.erase(from, to);
    return LineEdit::cut;
  }
  if (t == "ctrl+y") {
    // A chip in the killed text comes back as its one character and still expands, since removing
    // it from the line leaves its text in `chips`.
    line.insert(killed);
    return LineEdit::typed;
  }
  // Must come before the plain characters below, which have the same key type and would put a big
  // paste in whole.
  if (t == tea::keyRunes && key.paste) {
    line.insert(chips.add(key.runes));
    return LineEdit::typed;
  }
  if (t == " " || t == tea::keyRunes) {
    line.insert(t == " " ? std::string_view(" ") : std::string_view(key.runes));
    return LineEdit::typed;
  }
  return LineEdit::none;
}
