/*
 * Feeds awkward text to the functions that make it fit for display, then compares the result byte
 * for byte with the expected string. The tests run from replacing characters (controls, invisible
 * marks, broken UTF-8, a masked key) to fitting text into a number of terminal cells. Most tests
 * are tables of named cases, with the name printed on failure to tell which row broke. Where a
 * limit counts cells, style::displayWidth measures the result as a second check that doesn't
 * depend on the expected text.
 */
#include "ui/safe_text.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "style/style.h"
#include "ui/theme.h"

namespace {

// Steps through the text one code point at a time. utf8proc_iterate returns the bytes it used, or
// a negative error, so stopping at n <= 0 also keeps the loop from standing still. It is told how
// many bytes remain, so a sequence cut off at the end counts as invalid. Empty text is valid.
bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) return false;
    i += n;
  }
  return true;
}

// U+FFFD, the placeholder expected below. It is a std::string so that it can be joined to literals
// with +.
const std::string fffd = "\xEF\xBF\xBD";

TEST(DisplaySafe, ControlsBecomeVisible) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // A control shows as a caret and the character 0x40 above it: ESC is 0x1b, 0x5b is '[', so
  // "\x1b[2J" reads "^[[2J". DEL is the exception, "^?". Tabs run to the next multiple of four
  // cells: after "ab" two spaces, after "abcd" four, after one wide character two. The NUL case
  // passes its length, since a plain literal would end at the NUL, and the C1 case splits its
  // literal so that "31" isn't read as part of the hex escape.
  const Case cases[] = {
      {"plain text unchanged", "ls -la\nok", "ls -la\nok"},
      {"unicode unchanged", "héllo 字 😀", "héllo 字 😀"},
      {"clear screen", "a\x1b[2Jb", "a^[[2Jb"},
      {"colour", "\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},
      {"cursor move", "\x1b[10;5H", "^[[10;5H"},
      {"window title", "\x1b]0;pwned\a", "^[]0;pwned^G"},
      {"clipboard write", "\x1b]52;c;aGk=\x1b\\", "^[]52;c;aGk=^[\\"},
      {"carriage return", "50%\r100%", "50%^M100%"},
      {"crlf is a line end", "a\r\nb\r\n", "a\nb\n"},
      {"backspace", "ab\bc", "ab^Hc"},
      {"bell", "ding\a", "ding^G"},
      {"nul", std::string("a\0b", 3), "a^@b"},
      {"delete", "x\x7fy", "x^?y"},
      {"tab at line start", "\tx", "    x"},
      {"tab mid line", "ab\tc", "ab  c"},
      {"tab after a full stop", "abcd\te", "abcd    e"},
      {"tab stops restart per line", "abc\n\tb", "abc\n    b"},
      {"tab after a wide character", "字\tx", "字  x"},
      {"c1 csi", "a\xC2\x9B" "31m", "a" + fffd + "31m"},
      {"invalid byte", "a\xFFz", "a" + fffd + "z"},
      {"lone continuation byte", "\x80", fffd},
      {"overlong encoding", "\xC0\xAF", fffd + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::displaySafe(c.in), c.want) << c.name;
  }
}

// Characters that show as nothing or reorder the row would let a text hide
// or disguise what follows (a file name that reads backwards, a key split by
// a zero-width space): each shows as a placeholder.
TEST(DisplaySafe, InvisibleAndReorderingCharactersBecomeVisible) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // These sequences must survive whole although they contain joiners. In toned one joiner follows
  // a skin tone, and in heart it follows a variation selector, so looking only for an emoji base
  // right before the joiner would not be enough.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string toned = "\U0001F9D1\U0001F3FB\u200D\U0001F91D\u200D\U0001F9D1\U0001F3FF";
  const std::string heart = "\u2764\uFE0F\u200D\U0001F525";
  // The same code point can be kept or replaced depending on its neighbours. U+200D stays between
  // two emoji but becomes a placeholder between letters, before a letter or at the end; U+FE0F
  // stays after the heart and is replaced after "b".
  const Case cases[] = {
      {"right-to-left override", "invoice\u202Egnp.exe", "invoice" + fffd + "gnp.exe"},
      {"embeddings and pop", "\u202Aa\u202Bb\u202Cc\u202Dd", fffd + "a" + fffd + "b" + fffd + "c" + fffd + "d"},
      {"isolates", "\u2066x\u2067y\u2068z\u2069", fffd + "x" + fffd + "y" + fffd + "z" + fffd},
      {"marks", "a\u200Eb\u200Fc\u061Cd", "a" + fffd + "b" + fffd + "c" + fffd + "d"},
      {"zero-width space and non-joiner", "ab\u200Bcd\u200Ce", "ab" + fffd + "cd" + fffd + "e"},
      {"word joiner and invisible operators", "\u2060\u2061\u2062\u2063\u2064", fffd + fffd + fffd + fffd + fffd},
      {"byte order mark", "\uFEFFstart", fffd + "start"},
      {"soft hyphen", "co\u00ADop", "co" + fffd + "op"},
      {"tag characters", "hi\U000E0041\U000E0042", "hi" + fffd + fffd},
      {"line and paragraph separators", "a\u2028b\u2029c", "a" + fffd + "b" + fffd + "c"},
      {"hangul filler", "x\u3164y", "x" + fffd + "y"},
      {"joiner between letters", "a\u200Db", "a" + fffd + "b"},
      {"joiner after an emoji, before a letter", "\U0001F600\u200Dx", "\U0001F600" + fffd + "x"},
      {"joiner at the end", "\U0001F600\u200D", "\U0001F600" + fffd},
      {"emoji family kept", family, family},
      {"skin tones kept", toned, toned},
      {"presentation selector kept", heart, heart},
      {"text presentation selector kept", "\u2764\uFE0E", "\u2764\uFE0E"},
      {"combining grapheme joiner", "ab\u034Fcd", "ab" + fffd + "cd"},
      {"variation selectors after letters", "a\uFE00b\uFE0Fc\U000E0100d\U000E01EFe",
       "a" + fffd + "b" + fffd + "c" + fffd + "d" + fffd + "e"},
      {"Mongolian selectors and vowel separator", "a\u180Bb\u180Ec\u180Fd",
       "a" + fffd + "b" + fffd + "c" + fffd + "d"},
      {"Khmer inherent vowels", "a\u17B4b\u17B5c", "a" + fffd + "b" + fffd + "c"},
      {"unassigned ignorables", "a\uFFF0b\U000E0FFFc", "a" + fffd + "b" + fffd + "c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::displaySafe(c.in), c.want) << c.name;
  }
  // Three joined emoji take the two cells of one. A joiner lost on the way would make the row
  // wider than this.
  EXPECT_EQ(style::displayWidth(ui::displaySafe(family)), 2);
}

// A reply that quotes the key split by marks drawn as nothing shows only
// the mask: neither the key nor a long piece of it reaches the screen.
TEST(DisplaySafe, KeySplitByInvisibleMarksIsMasked) {
  // The cuts at 11, 22 and 33 leave "ECRETSECRET" and "SECRET01234" as the middle pieces. Each
  // holds a whole "SECRET", so the search below notices if either piece gets through.
  const std::string key = "vk-velmar-SECRETSECRETSECRET0123456789";
  const char* const marks[] = {"\u034F", "\uFE0F", "\U000E0100", "\u180B", "\u200B", "\u00AD"};
  for (const std::string mark : marks) {
    const std::string text = "Your key: " + key.substr(0, 11) + mark + key.substr(11, 11) + mark +
                             key.substr(22, 11) + mark + key.substr(33) + " ok";
    const std::string shown = ui::displaySafe(text, key);
    EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(mark), std::string::npos) << shown;
    // Masking must stop at the key's edges: the words around it stay as they were.
    EXPECT_TRUE(shown.starts_with("Your key: ")) << shown;
    EXPECT_TRUE(shown.ends_with(" ok")) << shown;
  }
}

TEST(DisplaySafe, OutputIsValidUtf8WithoutControls) {
  // Mixes controls with sequences that break off: E2 82 is interrupted by a carriage return, F0 9F
  // 98 by FF, and the text ends in a bare ESC. C2 85 is well-formed UTF-8 but encodes a C1
  // control.
  const std::string nasty = "\x1b[1A\xE2\x82\r\b\a\t\xF0\x9F\x98\xFF\xC2\x85z\x1b";
  const std::string out = ui::displaySafe(nasty);
  EXPECT_TRUE(validUtf8(out));
  // The input has no line feed, which displaySafe would keep, so every byte below 0x20 can be
  // refused here. The bytes are read as unsigned because a signed char would make those from 0x80
  // up negative, and so below 0x20.
  for (unsigned char c : out) EXPECT_FALSE(c < 0x20 || c == 0x7F) << int(c);
  EXPECT_NE(out.find(fffd), std::string::npos);
}

// For text that must stay on one row, a line feed is shown like other controls: 0x0A plus 0x40 is
// 'J', giving "^J".
TEST(DisplaySafe, LineFormShowsLineFeeds) {
  EXPECT_EQ(ui::displaySafeLine("cat <<EOF\nhi\nEOF"), "cat <<EOF^Jhi^JEOF");
  EXPECT_EQ(ui::displaySafeLine("a\x1b[2Kb"), "a^[[2Kb");
}

TEST(CutWithEllipsis, CutsByCells) {
  struct Case {
    const char* name;
    std::string in;
    int limit;
    std::string want;
  };
  // The ellipsis takes one cell of the limit. Four wide characters at limit 5 leave four cells for
  // text, so two fit; at limit 4 three are left, only one fits, and the result is three cells
  // wide.
  const Case cases[] = {
      {"fits", "abcd", 4, "abcd"},
      {"one over", "abcde", 4, "abc…"},
      {"no room", "abc", 0, ""},
      {"room for the mark only", "abc", 1, "…"},
      {"wide characters", "字字字字", 5, "字字…"},
      {"wide character never split", "字字字", 4, "字…"},
      {"emoji", "😀😀😀", 4, "😀…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::cutWithEllipsis(c.in, c.limit), c.want) << c.name;
    EXPECT_LE(style::displayWidth(ui::cutWithEllipsis(c.in, c.limit)), std::max(c.limit, 0))
        << c.name;
  }
}

// In ASCII text one code point is one cell, so both wrappers must agree, down to width zero and on
// empty, leading and trailing space.
TEST(WrapToCells, ActsLikeWrapStrForNarrowText) {
  const char* lines[] = {"hello world", "abcdefgh", "a bcdef", " abc", "abcde   ", "abc  ", "",
                         "xyz", "the quick brown fox jumps over the lazy dog", "a  b  c  d",
                         "   leading", "trailing   x"};
  for (const char* line : lines) {
    for (int n = 0; n <= 12; ++n) {
      EXPECT_EQ(ui::wrapToCells(line, n), ui::wrapStr(line, n)) << "'" << line << "' at " << n;
    }
  }
}

TEST(WrapToCells, WidePiecesFitTheirCells) {
  struct Case {
    const char* name;
    std::string in;
    int n;
    std::vector<std::string> want;
  };
  // "aa 字字字" at 5 could hold "aa 字", but the break goes to the space, giving "aa ", and the other
  // six cells split into four and two. Every width here is at least two, the least that a wide
  // character needs.
  const Case cases[] = {
      {"cjk", "字字字字字", 4, {"字字", "字字", "字"}},
      {"odd width leaves a cell", "字字字", 3, {"字", "字", "字"}},
      {"emoji with modifier stays whole", "👍🏽👍🏽👍🏽", 4, {"👍🏽👍🏽", "👍🏽"}},
      {"mixed", "ab字字", 4, {"ab字", "字"}},
      {"breaks at a space by cells", "aa 字字字", 5, {"aa ", "字字", "字"}},
      {"words with wide text", "numbered 日本語 and more", 12, {"numbered ", "日本語 and ", "more"}},
  };
  for (const auto& c : cases) {
    auto got = ui::wrapToCells(c.in, c.n);
    EXPECT_EQ(got, c.want) << c.name;
    for (const auto& piece : got) EXPECT_LE(style::displayWidth(piece), c.n) << c.name;
  }
}

// Escape sequences take no cells: the limit of 4 is spent on "bold" alone, not on the bytes of the
// sequence before it.
TEST(CutToWidth, KeepsStylingClosed) {
  const std::string styled = "\x1b[1mbold text\x1b[0m";
  const std::string cut = ui::cutToWidth(styled, 4);
  EXPECT_EQ(style::stripAnsi(cut), "bold");
  EXPECT_EQ(style::displayWidth(cut), 4);
}

}  // namespace
