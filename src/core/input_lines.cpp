#include "core/input_lines.h"

#include <optional>
#include <utility>

#include "state/history_file.h"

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

}  // namespace

void InputLines::remember(std::string line) {
  recall.reset(withLine(recall.lines(), std::move(line)));
}

bool InputLines::walk(EditLine& line, bool older) {
  std::optional<std::string> recalled = older ? recall.older(line) : recall.newer();
  if (!recalled) return false;
  line = std::move(*recalled);
  return true;
}

LineEdit InputLines::edit(EditLine& line, const tea::KeyMsg& key) {
  const std::string& t = key.type;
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
    if (from == to) return LineEdit::moved;
    killed = line.erase(from, to);
    return LineEdit::cut;
  }
  if (t == "ctrl+y") {
    line.insert(killed);
    return LineEdit::typed;
  }
  if (t == " " || t == tea::keyRunes) {
    line.insert(t == " " ? std::string_view(" ") : std::string_view(key.runes));
    return LineEdit::typed;
  }
  return LineEdit::none;
}
