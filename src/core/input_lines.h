// The two input lines, the home screen's and the chat screen's, the keys
// that move their cursor and edit them, and the lines sent before, which
// ctrl+p and ctrl+n bring back into either.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/edit_line.h"
#include "core/history_search.h"
#include "core/recall.h"
#include "tea/msg.h"

// Big pastes, each standing in a line as one character of its own (from a
// private-use plane): the cursor steps over it and backspace removes it
// whole, and the text it stands for takes its place when the line is sent.
struct PasteChips {
  // A paste of more lines or characters than these becomes a chip.
  static constexpr int64_t linesMost = 10;
  static constexpr int64_t charsMost = 1000;
  static constexpr char32_t first = 0x100000;

  std::map<char32_t, std::string> texts;
  char32_t next = first;

  // The text to insert for a paste: a new chip for a big one, else itself.
  std::string add(std::string text);
  // The pasted text of the chip `cp`; none for any other character.
  const std::string* text(char32_t cp) const;
  // "[pasted 60 lines · 4.8 KB]" for the chip `cp`.
  std::string label(char32_t cp) const;
  // `s` with every chip replaced by its text.
  std::string expand(std::string_view s) const;
};

// What a key did to a line.
enum class LineEdit : uint8_t {
  none,   // not an editing key: the caller handles it
  moved,  // the cursor moved; the text is the same
  cut,    // text was removed
  typed,  // text was inserted
};

struct InputLines {
  EditLine home;  // typed on the home screen
  EditLine chat;  // typed on the chat screen
  Recall recall;
  // ctrl+r's search through the lines `recall` holds.
  HistorySearch search;
  // What the last of ctrl+k, ctrl+u and ctrl+w removed, for ctrl+y.
  std::string killed;
  PasteChips chips;
  // Lines sent while a turn ran, oldest first: each goes to the model in
  // turn once the one before has ended.
  std::vector<std::string> queued;

  // `line`, as it is kept, is now the newest line sent; a walk starts again
  // from it.
  void remember(std::string line);
  // Walks one line back (`older`) or forward through the lines sent and
  // puts that line in place of `line`. False when the walk is at its end
  // and `line` stays as it was.
  bool walk(EditLine& line, bool older);

  // enter on a line whose text before the cursor ends in "\" at the end of
  // a line: the "\" becomes a line break. False (and nothing changes) on
  // any other line.
  bool continueLine(EditLine& line);

  // The cursor and editing keys: ←/→ by cluster, ctrl+←/→ and alt+b/f by
  // word, home/end and ctrl+a/e to the ends of the line, backspace, delete
  // and ctrl+d at the cursor, ctrl+k/u/w removing to the end, to the start
  // and the word before (kept for ctrl+y), and typed characters at the
  // cursor; ctrl+j and shift+enter insert a line break, and ↑/↓ move to the
  // line above or below, to the same column. On an empty line the arrows,
  // home and end are left to the caller, and so are ↑ on the first line and
  // ↓ on the last: the caller gives them their other meaning.
  LineEdit edit(EditLine& line, const tea::KeyMsg& key);
};
