/*
 * Checks the exact text that styles produce, from colours, padding and wrapping through to what a
 * given terminal is sent. A Style renders with 24-bit colours, and adapt then rewrites the result
 * for a Profile, which holds a colour mode and whether links are shown. Where a test sweeps many
 * widths or colours it checks properties instead: the width of each row, attributes closed by the
 * row's end, and which colour channel leads. The environment tests change variables of the whole
 * process, so they hold each change in a scoped object that puts the old value back.
 */
#include "style/style.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "style/text.h"

namespace {

using style::ColorMode;
using style::Style;

// Text with n line feeds gives n + 1 rows, so a trailing line feed yields a last empty row and
// empty text yields one empty row. Padding rows at the very end are therefore checked too.
std::vector<std::string> splitRows(const std::string& s) {
  std::vector<std::string> rows;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    rows.push_back(s.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) return rows;
    start = nl + 1;
  }
}

// A row is self-contained when nothing it switches on is still on at its end.
bool selfContained(const std::vector<std::string>& rows) {
  // carryAttributes edits its argument, adding closing and reopening sequences where a row leaves
  // something on. Rows that come back unchanged needed none, hence the copy to compare with.
  auto copy = rows;
  style::carryAttributes(copy);
  return copy == rows;
}

// Within one sequence the attributes come first, then the foreground, then the background. The
// comparison is byte for byte, so a different order fails even if it would look the same on
// screen.
TEST(StyleTest, ColourSequencesPerMode) {
  struct Case {
    const char* name;
    Style st;
    ColorMode mode;
    std::string want;
  };
  // #ff3333 is 255;51;51 in 24-bit form. Its 256-colour entry is 203, since 203 - 16 = 187 = 5*36
  // + 1*6 + 1, which stands for the channels 255, 95, 95.
  const Style accent = Style().foreground("#ff3333").bold();
  const Style chip = Style().foreground("#ff9999").background("#2a0000");
  const Style link = Style().foreground("#ff6b6b").underline();
  // Without colour, a sequence that held nothing but colours disappears, yet the closing reset
  // stays: chip gives "hi" followed by a reset. An attribute switched off again counts as never
  // set, so that text gets no reset either.
  const Case cases[] = {
      {"bold fg truecolor", accent, ColorMode::trueColor, "\x1b[1;38;2;255;51;51mhi\x1b[0m"},
      {"bold fg 256", accent, ColorMode::ansi256, "\x1b[1;38;5;203mhi\x1b[0m"},
      {"bold fg no colour keeps bold", accent, ColorMode::none, "\x1b[1mhi\x1b[0m"},
      {"fg bg truecolor", chip, ColorMode::trueColor,
       "\x1b[38;2;255;153;153;48;2;42;0;0mhi\x1b[0m"},
      {"fg bg 256", chip, ColorMode::ansi256, "\x1b[38;5;210;48;5;52mhi\x1b[0m"},
      {"colours only, no colour mode", chip, ColorMode::none, "hi\x1b[0m"},
      {"underline truecolor", link, ColorMode::trueColor, "\x1b[4;38;2;255;107;107mhi\x1b[0m"},
      {"underline no colour", link, ColorMode::none, "\x1b[4mhi\x1b[0m"},
      {"italic", Style().italic(), ColorMode::trueColor, "\x1b[3mhi\x1b[0m"},
      {"strike-through", Style().strikethrough(), ColorMode::none, "\x1b[9mhi\x1b[0m"},
      {"all attributes", Style().bold().italic().underline(), ColorMode::ansi256,
       "\x1b[1;3;4mhi\x1b[0m"},
      {"uppercase hex", Style().foreground("#FFFFFF"), ColorMode::trueColor,
       "\x1b[38;2;255;255;255mhi\x1b[0m"},
      {"attribute switched off", Style().bold().bold(false), ColorMode::trueColor, "hi"},
  };
  // Styles render 24-bit colours; a terminal of another mode gets them adapted.
  for (const auto& c : cases)
    EXPECT_EQ(style::adapt(c.st.render("hi"), {c.mode, true}), c.want) << c.name;
}

// A colour needs a # and exactly six hex digits. "# ff333" has the right length and fails on its
// blank, so checking the length alone would not be enough.
TEST(StyleTest, BadColoursLeaveTheColourUnset) {
  const char* bad[] = {"", "#fff", "ff3333", "#ff333", "#ff33333", "#gg0000", "red", "# ff333"};
  for (const char* hex : bad) {
    EXPECT_EQ(Style().foreground(hex).render("x"), "x") << hex;
    EXPECT_EQ(Style().background(hex).render("x"), "x") << hex;
  }
  // A bad colour also clears one set before.
  EXPECT_EQ(Style().foreground("#ff0000").foreground("nope").render("x"), "x");
}

// With nothing set, no reset is added and no row is touched; escapes and line feeds already in the
// text pass through as they came.
TEST(StyleTest, EmptyStyleReturnsTextUnchanged) {
  const std::string texts[] = {"", "plain", "a\nb", "\x1b[1mpre\x1b[0m styled", "\u4e2d\n"};
  for (const auto& t : texts) EXPECT_EQ(Style().render(t), t) << t;
  EXPECT_TRUE(Style().empty());
  EXPECT_FALSE(Style().bold().empty());
}

// A setter leaves the style it is called on alone, so one base can be shared by several variants.
// A setter that changed its object would show up here as bold in the base.
TEST(StyleTest, SettersReturnCopies) {
  const Style base = Style().foreground("#ffffff");
  const Style bolder = base.bold();
  EXPECT_EQ(base.render("x"), "\x1b[38;2;255;255;255mx\x1b[0m");
  EXPECT_EQ(bolder.render("x"), "\x1b[1;38;2;255;255;255mx\x1b[0m");
}

// The width covers the padding: width 7 with one blank on each side leaves 5 cells for text, so
// "hello world" wraps into two rows. Without a width, text rows keep their own length and the
// vertical padding rows alone span the widest row. A two-cell character in a one-cell row is
// replaced by a blank, since keeping it would break the width.
TEST(StyleTest, WidthFillPaddingAndWrap) {
  struct Case {
    const char* name;
    Style st;
    std::string text;
    std::string want;
  };
  const std::string bg = "\x1b[48;2;17;17;17m";
  const std::string r = "\x1b[0m";
  const Style box = Style().background("#111111");
  const Case cases[] = {
      {"fill plain", Style().width(6), "ab", "ab    "},
      {"fill in background", box.width(5), "ab", bg + "ab   " + r},
      {"exact width untouched", Style().width(2), "ab", "ab"},
      {"negative width is no width", Style().width(-3), "ab", "ab"},
      {"wrap at a space", Style().width(5), "hello world", "hello\nworld"},
      {"wrap fills the shorter row", Style().width(6), "hello big world", "hello \nbig   \nworld "},
      {"wrap inside padding", Style().width(7).padding(0, 1), "hello world", " hello \n world "},
      {"horizontal padding without width", box.padding(0, 2), "ab", bg + "  ab  " + r},
      {"vertical padding rows in background", box.padding(1, 1).width(4), "ab",
       bg + "    " + r + "\n" + bg + " ab " + r + "\n" + bg + "    " + r},
      {"vertical padding without width spans the widest row", box.padding(1, 0), "a\nabc",
       bg + "   " + r + "\n" + bg + "a" + r + "\n" + bg + "abc" + r + "\n" + bg + "   " + r},
      {"rows of several lines", Style().width(3), "a\n\nbc", "a  \n   \nbc "},
      {"wide char wider than the width", Style().width(1), "\u4e2d", " "},
      {"wide char at the edge is moved", Style().width(3), "ab\u4e2d", "ab \n\u4e2d "},
      {"empty text with width", Style().width(3), "", "   "},
      {"empty text no width", Style().bold(), "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.st.render(c.text), c.want) << c.name;
}

// Each negative padding counts as zero by itself: with -1 rows and 1 column, the column still
// applies and "ab" in width 4 becomes " ab ".
TEST(StyleTest, BadSizesAreClamped) {
  EXPECT_EQ(Style().padding(-2, -5).render("ab"), "ab");
  EXPECT_EQ(Style().width(4).padding(-1, 1).render("ab"), " ab ");
  // An absurd width is held to what any terminal could show.
  EXPECT_EQ(style::displayWidth(Style().width(1 << 30).render("ab")), 10000);
}

// Width 5 less two padding cells leaves 3 for the text, so "ab" is followed by one fill cell and
// one padding cell. Those two blanks share one run that has the background but no underline, and
// each of the three runs closes with its own reset.
TEST(StyleTest, UnderlineStopsAtPaddingAndFill) {
  const Style st = Style().underline().background("#000000").padding(0, 1).width(5);
  const std::string bg = "\x1b[48;2;0;0;0m";
  EXPECT_EQ(st.render("ab"), bg + " \x1b[0m" + "\x1b[4;48;2;0;0;0mab\x1b[0m" + bg + "  \x1b[0m");
}

// The layout is that of the underline test, with parameter 9 in place of 4: a line through the
// blanks would be as visible as one under them.
TEST(StyleTest, StrikeThroughStopsAtPaddingAndFill) {
  const Style st = Style().strikethrough().background("#000000").padding(0, 1).width(5);
  const std::string bg = "\x1b[48;2;0;0;0m";
  EXPECT_EQ(st.render("ab"), bg + " \x1b[0m" + "\x1b[9;48;2;0;0;0mab\x1b[0m" + bg + "  \x1b[0m");
}

TEST(StyleTest, EveryRowOpensAndClosesItsOwnAttributes) {
  const Style st = Style().foreground("#ff3333").bold();
  EXPECT_EQ(st.render("a\nb"), "\x1b[1;38;2;255;51;51ma\x1b[0m\n\x1b[1;38;2;255;51;51mb\x1b[0m");

  // Inner styling that spans rows or is cut by the wrap is closed and
  // reopened on each row, and the outer style comes back after inner resets.
  const Style boxed = Style().background("#1a0000").width(8).padding(1, 1);
  // Width 8 less one cell of padding on each side leaves 6 for text. "one two" takes 7, so every
  // word lands on a row of its own, and with the two padding rows there are 9 rows. The underline
  // opened before "one" has to survive two of these breaks.
  const std::string out = boxed.render("\x1b[4mone two three\x1b[0m four\nfive \x1b[1msix\nseven");
  auto rows = splitRows(out);
  EXPECT_TRUE(selfContained(rows)) << out;
  for (const auto& row : rows) EXPECT_EQ(style::displayWidth(row), 8) << row;
  EXPECT_EQ(style::stripAnsi(out),
            "        \n one    \n two    \n three  \n four   \n five   \n six    \n"
            " seven  \n        ");
}

// An inner reset also switches off the outer style, so the outer sequence must follow it at once
// or "c" would lose its background. In "0;1" the reset and the bold are pulled apart so that the
// outer style goes between them, before the inner bold.
TEST(StyleTest, InnerResetRestoresTheOuterStyle) {
  const Style st = Style().background("#000000");
  const std::string open = "\x1b[48;2;0;0;0m";
  EXPECT_EQ(st.render("a\x1b[1mb\x1b[0mc"), open + "a\x1b[1mb\x1b[0m" + open + "c\x1b[0m");
  EXPECT_EQ(st.render("a\x1b[0;1mb"), open + "a\x1b[0m" + open + "\x1b[1mb\x1b[0m");
}

// The sweep includes widths too small for their padding: at width 1 with 3 blanks on each side
// nothing is left for text, and the row must still be one cell wide. The text mixes wide
// characters, an emoji of two code points, an overlong word and an empty row to reach the
// different kinds of break.
TEST(StyleTest, EveryRowIsExactlyTheWidth) {
  const std::string text =
      "Styled \x1b[1mtext\x1b[0m with \u4e2d\u6587 wide \U0001F44D\U0001F3FD emoji and "
      "a_long_unbroken_word_here\n\nsecond line";
  for (ColorMode mode : {ColorMode::trueColor, ColorMode::ansi256, ColorMode::none}) {
    for (int width = 1; width <= 30; ++width) {
      for (int pad = 0; pad <= 3; ++pad) {
        const Style st = Style().background("#202020").underline().width(width).padding(1, pad);
        auto rows = splitRows(style::adapt(st.render(text), {mode, true}));
        for (const auto& row : rows)
          EXPECT_EQ(style::displayWidth(row), width)
              << "width " << width << " pad " << pad << " row '" << row << "'";
        EXPECT_TRUE(selfContained(rows)) << "width " << width << " pad " << pad;
      }
    }
  }
}

// The colour cube starts at 16, so 0x5f87af, with channel steps 1, 2 and 3, is 16 + 36 + 12 + 3 =
// 67. Plain distance would not do for dark reds: 0x2a0000 lies 53 from the red of entry 52, a
// square of 2809, but only 24, 18 and 18 from grey 233, which sums to 1224.
TEST(Nearest256, CubeAndGreys) {
  struct Case {
    uint32_t rgb;
    int want;
  };
  const Case cases[] = {
      {0x000000, 16},  {0xffffff, 231}, {0xff0000, 196}, {0x5f87af, 67},  {0x808080, 244},
      {0x444444, 238}, {0xe8e8e8, 254}, {0x080808, 232}, {0xff3333, 203},
      // Dark reds take the darkest red of the cube rather than a nearer grey.
      {0x2a0000, 52},  {0x240505, 52},  {0x1a0000, 52},  {0x3a0000, 52},
      // Too dark to show a hue: near black, not a far brighter red.
      {0x0f0000, 16},  {0x120000, 232},
  };
  for (const auto& c : cases) EXPECT_EQ(style::nearest256(c.rgb), c.want) << std::hex << c.rgb;
}

// The red, green and blue of a 256-colour palette entry from 16 up.
std::array<int, 3> entryRgb(int i) {
  // The six steps a cube channel can take. They are uneven: the first gap is 95 and the later ones
  // are 40.
  static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
  // Entries 232 to 255 are a ramp of 24 greys from 8 to 238. They have to be handled before the
  // cube arithmetic, which covers 16 to 231 and would read past the table for them.
  if (i >= 232) return {8 + 10 * (i - 232), 8 + 10 * (i - 232), 8 + 10 * (i - 232)};
  i -= 16;
  // Red is the slowest digit in base 6 and blue the fastest: 203 becomes 187, and 187 / 36 = 5, 31
  // % 6 = 1 and 187 % 6 = 1 give 255, 95, 95.
  return {levels[i / 36], levels[i / 6 % 6], levels[i % 6]};
}

TEST(Nearest256, RedsStayRedAndGreysStayGrey) {
  // Every red with a visible hue (within 20 degrees of pure red) maps to an
  // entry whose red channel leads; every grey to a grey.
  for (int r = 24; r <= 255; r += 3)
    for (int g = 0; g + 24 <= r; g += 5)
      for (int b = 0; b + 24 <= r; b += 5) {
        // The loops keep green and blue at least 24 below red, so red is the largest channel and
        // lo the smallest of all three.
        const int lo = std::min(g, b), hi = std::max(g, b);
        // With red largest, the hue is 60 * (hi - lo) / (r - lo) degrees away from red, so 20
        // degrees is a third of the spread. For r = 240 and b = 0, g = 80 gives 240 > 240 and is
        // tested, while g = 90 gives 270 > 240 and is skipped.
        if ((hi - lo) * 3 > r - lo) continue;  // hue more than 20 degrees from red
        const auto m = entryRgb(style::nearest256(static_cast<uint32_t>(r << 16 | g << 8 | b)));
        // Both comparisons are strict, so a grey, or a yellow whose green equals its red, fails as
        // well.
        ASSERT_TRUE(m[0] > m[1] && m[0] > m[2])
            << r << "," << g << "," << b << " became " << m[0] << "," << m[1] << "," << m[2];
      }
  for (int v = 0; v <= 255; ++v) {
    // Comparing channels rather than entry numbers accepts greys from the ramp and from the cube
    // alike; white, for instance, is cube entry 231.
    const auto m = entryRgb(style::nearest256(static_cast<uint32_t>(v << 16 | v << 8 | v)));
    ASSERT_TRUE(m[0] == m[1] && m[1] == m[2]) << v;
  }
}

// Sets (or, with nullopt, removes) an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name(name) {
    // The old value is copied before anything is set, because the pointer from getenv may no
    // longer be valid after setenv.
    if (const char* old = std::getenv(name)) saved = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that was unset is removed again rather than set to an empty string, since code that
  // reads it can tell the two apart.
  ~EnvVar() {
    if (saved) {
      setenv(name, saved->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  // Just the pointer is kept and the destructor uses it again, so the name must outlive the
  // object; the callers here pass string literals.
  const char* name;
  std::optional<std::string> saved;
};

// An unset variable and an empty one are separate cases here, which is why the table uses optional
// strings. NO_COLOR counts only when it is not empty, and then it beats COLORTERM.
TEST(DetectColorMode, ReadsTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> noColor, colorTerm;
    ColorMode want;
  };
  const Case cases[] = {
      {"truecolor", std::nullopt, "truecolor", ColorMode::trueColor},
      {"24bit", std::nullopt, "24bit", ColorMode::trueColor},
      {"upper case", std::nullopt, "TRUECOLOR", ColorMode::trueColor},
      {"other value", std::nullopt, "yes", ColorMode::ansi256},
      {"unset", std::nullopt, std::nullopt, ColorMode::ansi256},
      {"no colour wins", "1", "truecolor", ColorMode::none},
      {"empty no colour is ignored", "", "truecolor", ColorMode::trueColor},
  };
  for (const auto& c : cases) {
    // Both objects end with each pass of the loop, so every case starts from the environment the
    // test run was given.
    EnvVar a("NO_COLOR", c.noColor);
    EnvVar b("COLORTERM", c.colorTerm);
    EXPECT_EQ(style::detectColorMode(), c.want) << c.name;
  }
}

// The setting is consulted ahead of TERM and works both ways: "1" turns links on for the Linux
// console, "0" turns them off for a terminal that would have them. Without a setting, a missing
// TERM means no links.
TEST(DetectHyperlinks, ReadsTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> setting, term;
    bool want;
  };
  const Case cases[] = {
      {"a terminal emulator", std::nullopt, "xterm-256color", true},
      {"inside tmux", std::nullopt, "tmux-256color", true},
      {"the Linux console", std::nullopt, "linux", false},
      {"dumb", std::nullopt, "dumb", false},
      {"an old VT", std::nullopt, "vt100", false},
      {"no TERM", std::nullopt, std::nullopt, false},
      {"switched off", "0", "xterm-256color", false},
      {"switched on", "1", "linux", true},
  };
  for (const auto& c : cases) {
    EnvVar a("VELMAR_HYPERLINKS", c.setting);
    EnvVar b("TERM", c.term);
    EXPECT_EQ(style::detectHyperlinks(), c.want) << c.name;
  }
}

TEST(Hyperlink, OpensAndClosesAroundTheText) {
  const std::string a = style::hyperlink("docs", "https://x.io");
  ASSERT_EQ(a.rfind("\x1b]8;id=v", 0), 0u) << a;
  // The link opens with ESC ] 8 ; and the first semicolon sits at index 3. Searching from 4 finds
  // the one that ends the id, so the rest can be compared without knowing the id itself.
  EXPECT_EQ(a.substr(a.find(';', 4)), ";https://x.io\x1b\\docs\x1b]8;;\x1b\\");
  EXPECT_EQ(style::displayWidth(a), 4);
  EXPECT_EQ(style::stripAnsi(a), "docs");
  // Every piece of one address carries the same id; another address another.
  const std::string b = style::hyperlink("more", "https://x.io");
  EXPECT_EQ(a.substr(0, a.find(';', 4)), b.substr(0, b.find(';', 4)));
  const std::string c = style::hyperlink("docs", "https://y.io");
  EXPECT_NE(a.substr(0, a.find(';', 4)), c.substr(0, c.find(';', 4)));
  // A cut inside the link closes it.
  EXPECT_EQ(style::truncateToWidth(a, 2), a.substr(0, a.find("docs")) + "do\x1b]8;;\x1b\\");
}

// A refused address leaves the bare text, with no sequence around it. ESC and BEL would end the
// link sequence early, and c2 9b is U+009B, a control character that opens a sequence by itself.
// Empty text gives nothing even for a good address, as there would be nothing to click.
TEST(Hyperlink, OnlyPlainWebAndMailAddresses) {
  const std::string refused[] = {"javascript:alert(1)", "file:///etc/passwd", "https://x.io/a b",
                                 "https://x.io/\x1b\\evil", "https://x.io/\x07",
                                 "https://x.io/\xc2\x9b"};
  for (const auto& url : refused) EXPECT_EQ(style::hyperlink("t", url), "t") << url;
  EXPECT_NE(style::hyperlink("t", "mailto:me@x.io"), "t");
  EXPECT_EQ(style::hyperlink("", "https://x.io"), "");
}

TEST(Adapt, TurnsStyledTextIntoWhatTheTerminalShows) {
  const style::Profile full{ColorMode::trueColor, true}, noLinks{ColorMode::trueColor, false},
      c256{ColorMode::ansi256, true}, none{ColorMode::none, false};
  const std::string link = style::hyperlink("docs", "https://x.io");
  struct Case {
    const char* name;
    std::string in;
    style::Profile profile;
    std::string want;
  };
  // A colour is taken out together with its own parameters: in 48;2;1;2;3;4 the three channels go
  // and the 4 stays as underline. A cut colour takes its remains along, or the 5 of a cut 38;5
  // would turn into blinking. With a lone ESC ahead of a dropped sequence, the ESC goes too, since
  // it would otherwise meet the "]" that follows and open a new sequence.
  const Case cases[] = {
      {"a full terminal takes it as it is", "\x1b[1;38;2;255;51;51mhi\x1b[0m" + link, full,
       "\x1b[1;38;2;255;51;51mhi\x1b[0m" + link},
      {"links dropped, colours kept", "\x1b[4m" + link + "\x1b[0m", noLinks, "\x1b[4mdocs\x1b[0m"},
      {"each 24-bit colour becomes its nearest", "\x1b[1;38;2;255;51;51;48;2;42;0;0mhi", c256,
       "\x1b[1;38;5;203;48;5;52mhi"},
      {"256 colours and basic ones pass", "\x1b[38;5;9;41mhi\x1b[m", c256, "\x1b[38;5;9;41mhi\x1b[m"},
      {"no colour keeps the rest", "\x1b[1;38;5;9;41;48;2;1;2;3;4mhi\x1b[0m", none,
       "\x1b[1;4mhi\x1b[0m"},
      {"a sequence left empty goes", "\x1b[38;2;1;2;3mhi\x1b[0m" + link, none, "hi\x1b[0mdocs"},
      {"other sequences pass", "\x1b[2Khi\x1b]0;title\x07", none, "\x1b[2Khi\x1b]0;title\x07"},
      {"a cut colour goes whole", "\x1b[1;38;2;1mhi", c256, "\x1b[1mhi"},
      {"none of a cut colour becomes an attribute", "\x1b[38;5mhi\x1b[48;2;1m", none, "hi"},
      {"the one-parameter form too", "\x1b[38:2::255:51:51;48:5:52mhi", c256,
       "\x1b[38;5;203;48:5:52mhi"},
      {"and without colour", "\x1b[4;38:2::255:51:51;48:5:52mhi", none, "\x1b[4mhi"},
      {"a lone escape joins nothing", "\x1b\x1b[38;2;1;2;3m]52;c;aGk=\x1b\\", none,
       "]52;c;aGk=\x1b\\"},
      {"any link form goes", "\x1b]8;https://x.io\x1b\\docs", noLinks, "docs"},
      {"plain text", "plain", none, "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(style::adapt(c.in, c.profile), c.want) << c.name;
}

}  // namespace
