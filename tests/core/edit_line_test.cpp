// The input line's cursor and editing keys, written as the line before and
// after with "|" where the cursor stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/input_lines.h"
#include "text/utf8.h"

namespace {

// The text must hold a bar. Without one, at + 1 wraps round to 0 and the text would be doubled.
// The cursor is a byte offset, so "a|b" gives "ab" with the cursor at 1.
EditLine withCursor(const std::string& marked) {
  const size_t at = marked.find('|');
  EditLine line(marked.substr(0, at) + marked.substr(at + 1));
  line.setCursor(at);
  return line;
}

// The inverse of withCursor, so a test can compare text and cursor in one string.
std::string marked(const EditLine& line) {
  std::string s = line.str();
  return s.insert(line.cursor(), "|");
}

// "alt+b" becomes the character b with the alt flag, a single character is typed as it is, and
// "text:hello " types everything after the colon in one message. Other names, such as "left",
// stand for the key itself, which is why longer text needs the prefix.
tea::KeyMsg key(const std::string& name) {
  if (name.starts_with("alt+")) return tea::KeyMsg{tea::keyRunes, name.substr(4), true};
  if (name.size() == 1 || name.starts_with("text:"))
    return tea::KeyMsg{tea::keyRunes, name.starts_with("text:") ? name.substr(5) : name};
  return tea::KeyMsg{name, ""};
}

TEST(InputLines, CursorAndEditingKeys) {
  struct Case {
    const char* name;
    const char* before;
    std::vector<std::string> keys;
    const char* after;
    // Left out, it still checks something: that the keys of the case put nothing into the killed
    // text.
    const char* killed = "";
  };
  // In the ctrl+y case, ctrl+w takes "the " and leaves "fix |build", ctrl+e and a space give "fix
  // build |", and ctrl+y inserts "the " there. The killed text stays after it is put back. Going
  // up and down through an empty line ends at column 0, because the column is taken from where the
  // cursor stands and not remembered. Over wide characters columns are cells: two cells in "ab|cd"
  // match one wide character above.
  const Case cases[] = {
      {"left then type inserts", "helo|", {"left", "l"}, "hell|o"},
      {"ctrl+a then type goes first", "world|", {"ctrl+a", "text:hello "}, "hello |world"},
      {"ctrl+e and end go last", "|ab", {"ctrl+e"}, "ab|"},
      {"home goes to the line's start", "one\ntw|o", {"home"}, "one\n|two"},
      {"end goes to the line's end", "o|ne\ntwo", {"end"}, "one|\ntwo"},
      {"right at the end stays", "ab|", {"right"}, "ab|"},
      {"left at the start stays", "|ab", {"left"}, "|ab"},
      {"an emoji with joiners is one step", "a👩‍💻|", {"left"}, "a|👩‍💻"},
      {"a letter with a combining mark is one step", "|e\u0301x", {"right"}, "e\u0301|x"},
      {"a flag is one step", "🇫🇷|", {"left"}, "|🇫🇷"},
      {"backspace removes the cluster before", "ae\u0301|b", {"backspace"}, "a|b"},
      {"backspace removes a whole emoji", "x👩‍💻|", {"backspace"}, "x|"},
      {"backspace at the start does nothing", "|ab", {"backspace"}, "|ab"},
      {"delete removes the cluster after", "a|漢b", {"delete"}, "a|b"},
      {"ctrl+d removes the cluster after", "a|bc", {"ctrl+d"}, "a|c"},
      {"word back", "fix the bu|ild", {"ctrl+left"}, "fix the |build"},
      {"word back over spaces", "fix the  |build", {"alt+b"}, "fix |the  build"},
      {"word forward", "f|ix the build", {"alt+f"}, "fix| the build"},
      {"word forward over spaces", "fix| the build", {"ctrl+right"}, "fix the| build"},
      {"ctrl+k to the end", "fix |the build", {"ctrl+k"}, "fix |", "the build"},
      {"ctrl+k at a line end takes the break", "one|\ntwo", {"ctrl+k"}, "one|two", "\n"},
      {"ctrl+u to the start", "fix the| build", {"ctrl+u"}, "| build", "fix the"},
      {"ctrl+u to the line's start", "one\ntw|o", {"ctrl+u"}, "one\n|o", "tw"},
      {"ctrl+w the word before", "fix the bu|ild", {"ctrl+w"}, "fix the |ild", "bu"},
      {"ctrl+w over spaces", "fix the  |", {"ctrl+w"}, "fix |", "the  "},
      {"ctrl+y puts it back",
       "fix the |build",
       {"ctrl+w", "ctrl+e", "text: ", "ctrl+y"},
       "fix build the |",
       "the "},
      {"typing and a space insert", "a|c", {"b", " "}, "ab |c"},
      {"an alt key types its character", "|", {"alt+x"}, "x|"},
      {"ctrl+j breaks the line", "one|two", {"ctrl+j"}, "one\n|two"},
      {"shift+enter breaks the line", "one|", {"shift+enter"}, "one\n|"},
      {"up keeps the column", "abcd\nxy|z", {"up"}, "ab|cd\nxyz"},
      {"up to a shorter line goes to its end", "ab\nxyz|w", {"up"}, "ab|\nxyzw"},
      {"down keeps the column", "a|bc\nxyz", {"down"}, "abc\nx|yz"},
      {"up and down through an empty line",
       "abc\n\nx|y",
       {"up", "up", "down", "down"},
       "abc\n\n|xy"},
      {"up by cells over wide characters", "漢字\nab|cd", {"up"}, "漢|字\nabcd"},
  };
  for (const auto& c : cases) {
    // New for each case, so killed text cannot carry over from the case before.
    InputLines in;
    EditLine line = withCursor(c.before);
    for (const auto& k : c.keys) in.edit(line, key(k));
    EXPECT_EQ(marked(line), c.after) << c.name;
    EXPECT_EQ(in.killed, c.killed) << c.name;
  }
}

TEST(InputLines, EnterAfterABackslashContinuesTheLine) {
  struct Case {
    const char* before;
    bool continued;
    const char* after;
  };
  // The backslash must stand right before the cursor and the cursor at the end of its line, though
  // not necessarily of the whole text. The break then replaces the backslash. In the false cases
  // the line stays as it was.
  const Case cases[] = {
      {"first \\|", true, "first \n|"},
      {"a\\|\nb", true, "a\n|\nb"},
      {"a\\b|", false, "a\\b|"},
      {"a\\|b", false, "a\\|b"},
      {"|", false, "|"},
  };
  for (const auto& c : cases) {
    InputLines in;
    EditLine line = withCursor(c.before);
    EXPECT_EQ(in.continueLine(line), c.continued) << c.before;
    EXPECT_EQ(marked(line), c.after) << c.before;
  }
}

// LineEdit::none tells the caller that the line had no use for the key. Only the cursor's own line
// counts: the second text of each loop has another line, but on the side the key does not move to.
TEST(InputLines, UpOnTheFirstLineAndDownOnTheLastAreLeftToTheScreen) {
  for (const char* marked : {"ab|c", "a|b\ncd"}) {
    InputLines in;
    EditLine line = withCursor(marked);
    EXPECT_EQ(in.edit(line, key("up")), LineEdit::none) << marked;
  }
  for (const char* marked : {"ab|c", "ab\nc|d"}) {
    InputLines in;
    EditLine line = withCursor(marked);
    EXPECT_EQ(in.edit(line, key("down")), LineEdit::none) << marked;
  }
}

TEST(InputLines, ArrowsAndHomeEndOnAnEmptyLineAreLeftToTheScreen) {
  for (const char* k : {"left", "right", "home", "end"}) {
    InputLines in;
    EditLine line;
    EXPECT_EQ(in.edit(line, key(k)), LineEdit::none) << k;
  }
  InputLines in;
  EditLine line;
  // With a character after the cursor the same key deletes it, as the table above shows.
  EXPECT_EQ(in.edit(line, key("ctrl+d")), LineEdit::none) << "ctrl+d on an empty line";
  EXPECT_EQ(in.edit(line, key("f5")), LineEdit::none);
}

// The gap at the cursor against a plain string: the same text after any
// mix of moves, inserts and erases.
TEST(EditLine, GapBufferKeepsTheText) {
  // The string and the offset are a plain model of the line; each step is applied to both.
  EditLine line;
  std::string want;
  size_t cur = 0;
  // A fixed seed makes a run repeatable, so the step number in a failure leads to the same state
  // again.
  unsigned seed = 7;
  const auto roll = [&](size_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after short periods, so they are shifted out
    // before the remainder is taken.
    return n == 0 ? 0 : (seed >> 8) % n;
  };
  for (int step = 0; step < 5000; ++step) {
    // Out of ten values, five insert, three move the cursor and two erase, so the text tends to
    // grow.
    const size_t op = roll(10);
    if (op < 5) {
      const std::string t(1 + roll(100), static_cast<char>('a' + roll(26)));
      line.insert(t);
      want.insert(cur, t);
      cur += t.size();
    } else if (op < 8) {
      cur = roll(want.size() + 1);
      line.setCursor(cur);
    } else {
      const size_t from = roll(want.size() + 1);
      // Both ends may equal the size, so empty ranges and erasing up to the very end occur too.
      const size_t to = from + roll(want.size() - from + 1);
      EXPECT_EQ(line.erase(from, to), want.substr(from, to - from));
      want.erase(from, to - from);
      // A cursor at or before the range stays, one at or past its end moves back by the length,
      // and one inside falls to the start. Erasing 2 to 5 takes a cursor at 7 to 4 and one at 3 to
      // 2.
      cur = cur <= from ? cur : cur >= to ? cur - (to - from) : from;
    }
    ASSERT_EQ(line.str(), want) << step;
    ASSERT_EQ(line.cursor(), cur) << step;
    // The parts on either side of the cursor must join to the whole text, wherever the gap lies.
    ASSERT_EQ(std::string(line.before()) + std::string(line.after()), want) << step;
  }
}

}  // namespace

namespace {

// A KB is 1000 bytes here, so 1234 bytes give "1.2 KB".
std::string fmtKb(size_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1000.0);
  return buf;
}

std::string lines(int n) {
  std::string s;
  // No break follows the last line, so n lines hold n - 1 breaks.
  for (int k = 1; k <= n; ++k) s += "line " + std::to_string(k) + (k < n ? "\n" : "");
  return s;
}

tea::KeyMsg pasted(std::string text) {
  tea::KeyMsg k{tea::keyRunes, std::move(text)};
  // The flag is what tells a paste from the same text being typed.
  k.paste = true;
  return k;
}

// A big paste is one character in the line: inserted at the cursor, stepped
// over and removed whole, and its text takes its place when expanded.
TEST(PasteChips, ABigPasteIsOneChip) {
  InputLines in;
  EditLine line = withCursor("see | now");
  const std::string big = lines(60);
  in.edit(line, pasted(big));
  EXPECT_EQ(line.size(), std::string("see  now").size() + 4) << "one 4-byte character";
  EXPECT_EQ(in.chips.expand(line.str()), "see " + big + " now");
  // The chip starts at byte 4, right after "see ", and its code point is what the label is looked
  // up by.
  EXPECT_EQ(in.chips.label(utf8::decodeRune(line.str(), 4).cp),
            "[pasted 60 lines · " + fmtKb(big.size()) + "]");
  in.edit(line, key("left"));
  EXPECT_EQ(line.cursor(), 4u) << "the cursor steps over the chip";
  in.edit(line, key("right"));
  in.edit(line, key("backspace"));
  EXPECT_EQ(marked(line), "see | now");

  struct Case {
    std::string text;
    bool chip;
  };
  // More than 10 lines or more than 1000 bytes make a chip, and either is enough: eleven lines are
  // only 78 bytes, and 1001 x's are a single line.
  const Case cases[] = {
      {lines(10), false},
      {lines(11), true},
      {std::string(1000, 'x'), false},
      {std::string(1001, 'x'), true},
      {std::string(1000, 'x') + "é", true},
  };
  for (const auto& c : cases) {
    InputLines fresh;
    EditLine l;
    fresh.edit(l, pasted(c.text));
    // A chip shows as a line that differs from the pasted text; expanding must give the paste back
    // in both cases.
    EXPECT_EQ(l.str() != c.text, c.chip) << c.text.size();
    EXPECT_EQ(fresh.chips.expand(l.str()), c.text);
  }
}

}  // namespace
