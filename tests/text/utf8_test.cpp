/*
 * Runs the UTF-8 functions over tables of literal bytes: decoding from either end, splitting,
 * counting, encoding, repairing and trimming, and sorting characters into white space and
 * ignorable ones. One rule ties the decoding tables together: a malformed sequence gives U+FFFD
 * with length 1, so decoding resumes at the very next byte. Splitting, counting and repair must
 * agree with it, treating each invalid byte as a unit of its own. The tests share no state and can
 * run in any order.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DecodeRune, Table) {
  struct Case {
    const char* name;
    std::string in;
    size_t at;
    char32_t cp;
    size_t len;
  };
  // For the three-byte case, E2 82 AC carries the bits 2, 02 and 2C: 0x2000 + 0x80 + 0x2C =
  // 0x20AC. The rejected forms would otherwise decode to something: C0 AF to a slash, ED A0 80 to
  // the surrogate U+D800, F4 90 80 80 to U+110000. The NUL case passes its length because a plain
  // literal would end at the zero byte.
  const Case cases[] = {
      {"ASCII", "a", 0, 'a', 1},
      {"NUL", std::string("\0", 1), 0, 0, 1},
      {"two-byte", "\xc3\xa9", 0, 0xE9, 2},
      {"three-byte", "\xe2\x82\xac", 0, 0x20AC, 3},
      {"four-byte", "\xf0\x9f\x98\x80", 0, 0x1F600, 4},
      {"from an offset", "ab\xc3\xa9", 2, 0xE9, 2},
      {"well-formed U+FFFD keeps its length", "\xef\xbf\xbd", 0, 0xFFFD, 3},
      {"lone continuation", "\x80", 0, 0xFFFD, 1},
      {"overlong two-byte", "\xc0\xaf", 0, 0xFFFD, 1},
      {"overlong three-byte", "\xe0\x80\xaf", 0, 0xFFFD, 1},
      {"surrogate", "\xed\xa0\x80", 0, 0xFFFD, 1},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 0, 0xFFFD, 1},
      {"cut short", "\xe2\x82", 0, 0xFFFD, 1},
      {"lead byte before ASCII", "\xc3(", 0, 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const utf8::Rune r = utf8::decodeRune(c.in, c.at);
    EXPECT_EQ(r.cp, c.cp);
    EXPECT_EQ(r.len, c.len);
    // The code point alone does not show an error, since U+FFFD may stand in the text itself. That
    // one is three bytes long; only length 1 marks a bad byte.
    EXPECT_EQ(r.invalid(), c.cp == 0xFFFD && c.len == 1);
  }
}

TEST(CutShort, Table) {
  struct Case {
    const char* name;
    std::string in;
    size_t at;
    bool cut;
  };
  // True only while more bytes could still complete a character, which is what a caller reading in
  // chunks needs to know before it waits. E0 80, ED A0 and F4 90 are already wrong at their second
  // byte, so no further input can mend them.
  const Case cases[] = {
      {"ASCII", "a", 0, false},
      {"whole two-byte", "\xc3\xa9", 0, false},
      {"lead byte alone", "\xc3", 0, true},
      {"three-byte missing one", "\xe2\x82", 0, true},
      {"four-byte missing two", "ab\xf0\x9f", 2, true},
      {"lone continuation", "\x80", 0, false},
      {"byte that leads nothing", "\xff", 0, false},
      {"overlong start", "\xe0\x80", 0, false},
      {"surrogate start", "\xed\xa0", 0, false},
      {"above U+10FFFF start", "\xf4\x90", 0, false},
      {"bad byte before the end", "\xf0\x9f(", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::cutShort(c.in, c.at), c.cut);
  }
}

TEST(LastRune, Table) {
  struct Case {
    const char* name;
    std::string in;
    char32_t cp;
    size_t len;
  };
  // Looking back from the end must not claim too much. In F0 9F 98 80 80 the last byte lies beyond
  // a complete character and stands alone, and a cut-off E2 82 gives up only its final byte.
  const Case cases[] = {
      {"ASCII", "ab", 'b', 1},
      {"two-byte", "a\xc3\xa9", 0xE9, 2},
      {"four-byte", "a\xf0\x9f\x98\x80", 0x1F600, 4},
      {"only a character", "\xe2\x82\xac", 0x20AC, 3},
      {"cut short", "a\xe2\x82", 0xFFFD, 1},
      {"continuation after a whole character", "\xf0\x9f\x98\x80\x80", 0xFFFD, 1},
      {"lone continuation", "\x80", 0xFFFD, 1},
      {"surrogate", "\xed\xa0\x80", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const utf8::Rune r = utf8::lastRune(c.in);
    EXPECT_EQ(r.cp, c.cp);
    EXPECT_EQ(r.len, c.len);
  }
}

TEST(CodePoints, EachAsItsBytes) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> want;
  };
  // Invalid bytes are passed through as they are, not replaced, so the pieces joined together give
  // the input again.
  const Case cases[] = {
      {"empty", "", {}},
      {"mixed lengths",
       "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}},
      {"invalid bytes alone", "\xe2\x82x\xff", {"\xe2", "\x82", "x", "\xff"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = utf8::codePoints(c.in);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.want);
  }
}

TEST(AppendRune, EncodesEveryLength) {
  // Holds both sides of each change in length: 0x7F and 0x80, 0x7FF and 0x800, then 0x10000 as the
  // first with four bytes and 0x10FFFF as the last code point.
  const char32_t cps[] = {0,     'a',    0x7F,   0x80,    0xE9,    0x7FF,
                          0x800, 0x20AC, 0xFFFD, 0x10000, 0x1F600, 0x10FFFF};
  for (char32_t cp : cps) {
    SCOPED_TRACE(static_cast<uint32_t>(cp));
    // The leading x shows that the rune is appended and does not overwrite; decoding therefore
    // starts at offset 1.
    std::string out = "x";
    utf8::appendRune(out, cp);
    const utf8::Rune r = utf8::decodeRune(out, 1);
    EXPECT_EQ(r.cp, cp);
    // The decoded rune has to reach exactly to the end, so no stray bytes follow it.
    EXPECT_EQ(1 + r.len, out.size());
  }
}

TEST(ValidUTF8, OneReplacementPerInvalidByte) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // A four-byte character cut after three bytes gives three replacements, not one for the whole
  // fragment. Some literals are split because a hex escape takes in every hex digit after it:
  // unsplit, the b after \x80 would become part of the escape.
  const Case cases[] = {
      {"plain ASCII", "abc", "abc"},
      {"valid multi-byte kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"3-byte character cut after 2 bytes", "ok\xE2\x82", "ok" + r + r},
      {"4-byte character cut after 3 bytes",
       "\xF0\x9F\x98"
       "x",
       r + r + r + "x"},
      {"lone continuation byte",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"invalid byte FF", "\xFF", r},
      {"overlong slash", "\xC0\xAF", r + r},
      {"overlong 3-byte", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"lead byte followed by ASCII", "\xC3(", r + "("},
      {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::validUTF8(c.in), c.want);
  }
}

TEST(IsSpace, UnicodeWhiteSpaceOnly) {
  // 0x2000 and 0x200A are the ends of one range; 0x200B, just past it, has no width and is not
  // white space.
  const char32_t spaces[] = {'\t',   '\n',   '\v',   '\f',   '\r',   ' ',    0x85,   0xA0,
                             0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp : spaces) EXPECT_TRUE(utf8::isSpace(cp)) << static_cast<uint32_t>(cp);
  const char32_t others[] = {0, 'a', 0x1C, 0x1F, 0x7F, 0x180E, 0x200B, 0x2060, 0xFEFF, 0xFFFD};
  for (char32_t cp : others) EXPECT_FALSE(utf8::isSpace(cp)) << static_cast<uint32_t>(cp);
}

TEST(DefaultIgnorable, TheUnicodeSetAndItsEdges) {
  // Where the set has a range, its first and last members are listed, such as 0x200B and 0x200F.
  const char32_t ignorable[] = {
      0xAD,   0x34F,  0x61C,   0x115F,  0x1160,  0x17B4,  0x17B5,  0x180B,  0x180F,  0x200B,
      0x200F, 0x202A, 0x202E,  0x2060,  0x206F,  0x3164,  0xFE00,  0xFE0F,  0xFEFF,  0xFFA0,
      0xFFF0, 0xFFF8, 0x1BCA0, 0x1BCA3, 0x1D173, 0x1D17A, 0xE0000, 0xE0100, 0xE01EF, 0xE0FFF};
  for (char32_t cp : ignorable)
    EXPECT_TRUE(utf8::defaultIgnorable(cp)) << static_cast<uint32_t>(cp);
  // Mostly direct neighbours of the set, to catch a range that is off by one: 0xAC and 0xAE
  // enclose 0xAD, and 0xFFF9 follows 0xFFF8.
  const char32_t others[] = {0,      'a',    0xAC,   0xAE,    0x34E,   0x350,   0x180A,
                             0x1810, 0x200A, 0x2010, 0x2029,  0x202F,  0x205F,  0xFDFF,
                             0xFE10, 0xFFF9, 0xFFFD, 0x1BCA4, 0x1D172, 0xDFFFF, 0xE1000};
  for (char32_t cp : others) EXPECT_FALSE(utf8::defaultIgnorable(cp)) << static_cast<uint32_t>(cp);
}

TEST(TrimSpace, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Trimming works on characters, not bytes: U+0085 is removed as C2 85, but a bare 85 is an
  // invalid byte and stays. An invalid tail also stops the trimming, so the blank in front of it
  // is kept.
  const Case cases[] = {
      {"empty", "", ""},
      {"only blanks", " \t\r\n\v\f", ""},
      {"ASCII both ends", "  key \r\n", "key"},
      {"inner blanks stay", " a b ", "a b"},
      {"no-break spaces", "\xc2\xa0key\xc2\xa0", "key"},
      {"ideographic and thin spaces", "\xe3\x80\x80key\xe2\x80\x89", "key"},
      {"next line and line separator", "\xc2\x85key\xe2\x80\xa8", "key"},
      {"zero-width space is not white space", "\xe2\x80\x8bkey", "\xe2\x80\x8bkey"},
      {"raw 0x85 byte is not U+0085", "key\x85", "key\x85"},
      {"invalid tail kept", "key \xe2\x80", "key \xe2\x80"},
      {"accented letters kept", " \xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::trimSpace(c.in), c.out) << c.name;
}

TEST(CountCodePoints, Table) {
  struct Case {
    const char* name;
    std::string in;
    int64_t n;
  };
  // Each invalid byte counts as one: a followed by F0 9F 98 gives 1 + 3 = 4, while the complete F0
  // 9F 98 80 gives 1.
  const Case cases[] = {
      {"empty", "", 0},
      {"ASCII", "abc", 3},
      {"two-byte", "\xc3\xa9\xc3\xa9", 2},
      {"four-byte", "\xf0\x9f\x98\x80", 1},
      {"overlong slash", "\xc0\xaf", 2},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 4},
      {"stray continuation",
       "a\x80"
       "b",
       3},
      {"cut short at end", "a\xf0\x9f\x98", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::countCodePoints(c.in), c.n) << c.name;
}

}  // namespace
