/*
 * Checks the home screen from its colour formulas up to whole frames. The view tests build an App
 * with homeApp, set a few fields and call ui::viewHome; they read the frame as rows without
 * escapes when the text matters and as raw rows when colour or width does. Where the cells
 * themselves count, the output is drawn on a headless terminal and read back. The short-window
 * tests go through partsShown, which reduces a frame to the parts it shows. The last test feeds
 * seeded random edits to an input line and compares rows kept between calls with a layout made
 * from nothing.
 */
#include "ui/home.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "screen_test_util.h"
#include "state/catalog.h"
#include "state/redact.h"
#include "style/style.h"
#include "style/text.h"
#include "ui/meter.h"
#include "ui/safe_text.h"
#include "ui/slash_panel.h"
#include "ui/theme.h"
#include "ui_test_util.h"

namespace {

using screentest::plainRows;
using screentest::repeat;
using screentest::rtrim;
using screentest::splitRows;

// The default 80x24 is the size the row tests count on: the whole view fills it exactly, with its
// six empty rows. Another default would move the fixed row numbers they use.
App homeApp(int64_t w = 80, int64_t h = 24) {
  return screentest::screenApp(Screen::home, w, h);
}

// Code points of a plain string.
std::vector<std::string> glyphs(std::string_view s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The first byte alone gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, otherwise four. "█" begins with 0xE2, so three bytes are taken. Nothing checks the
    // bytes that follow, so the input must be valid UTF-8.
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Index of the first plain row that contains `needle`, or -1.
int findRow(const std::vector<std::string>& rows, std::string_view needle) {
  // The match is on bytes, so in a raw row a needle is found only if no escape sequence falls
  // inside it. The topmost match wins. Callers often demand a result above 0, which rules out both
  // "not found" and the meter's row.
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find(needle) != std::string::npos) return static_cast<int>(i);
  return -1;
}

TEST(HomeColors, AtTimeZero) {
  // At the origin and time 0 the colours sit halfway through their ranges, with fractions cut off:
  // bright red is 55 + 200 × 0.5 = 155 (9b), dim red is 30 + 40 × 0.5 = 50 (32), and the sheen's
  // 122 + 133 × 0.5 = 188.5 becomes 188 (bc).
  EXPECT_EQ(ui::waveColor(0, 0, 0), "#9b0e17");
  EXPECT_EQ(ui::faintWaveColor(0, 0, 0), "#32030e");
  EXPECT_EQ(ui::logoSheen(0, 0, 46, 0), "#bc262e");
}

struct Rgb {
  int r, g, b;
};
// Takes exactly the form "#rrggbb": two hex digits each from offsets 1, 3 and 5. A shorter string
// can make substr or stoi throw, so the caller checks the length of seven first.
Rgb parseRgb(const std::string& hex) {
  return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
          std::stoi(hex.substr(5, 2), nullptr, 16)};
}

TEST(HomeColors, StayInTheirRanges) {
  // The sheen's trough: phase −0.25 puts the sine at −1.
  EXPECT_EQ(ui::logoSheen(0, 0, 46, 0.25 / 0.18), "#7a0010");
  // One shape for three functions: lambdas without captures convert to the plain function pointer.
  // The sheen also needs the width of the art, which its lambda fixes at 46. The bounds are
  // inclusive and hold per channel.
  struct Case {
    const char* name;
    std::string (*color)(int64_t, int64_t, double);
    Rgb lo, hi;
  };
  const Case cases[] = {
      {"bright",
       [](int64_t c, int64_t r, double t) { return ui::waveColor(c, r, t); },
       {55, 0, 0},
       {255, 28, 46}},
      {"dim",
       [](int64_t c, int64_t r, double t) { return ui::faintWaveColor(c, r, t); },
       {30, 0, 8},
       {70, 6, 20}},
      {"sheen",
       [](int64_t c, int64_t r, double t) { return ui::logoSheen(c, r, 46, t); },
       {122, 0, 16},
       {255, 77, 77}},
  };
  // Up to 17 columns × 9 rows × 29 times are sampled for a function. The ASSERTs leave the test at
  // the first bad colour, so a wrong formula gives one message with its position and time instead
  // of thousands.
  for (const auto& k : cases)
    for (int c = 0; c < 50; c += 3)
      for (int r = 0; r < 9; ++r)
        for (double t = 0; t < 20; t += 0.7) {
          const std::string hex = k.color(c, r, t);
          ASSERT_EQ(hex.size(), 7u) << k.name;
          const Rgb v = parseRgb(hex);
          ASSERT_TRUE(v.r >= k.lo.r && v.r <= k.hi.r && v.g >= k.lo.g && v.g <= k.hi.g &&
                      v.b >= k.lo.b && v.b <= k.hi.b)
              << k.name << " " << hex << " at " << c << "," << r << "," << t;
        }
}

// Size n gives n rows of 2n − 1 cells, here five rows of nine, padded with spaces on both sides so
// that the rows are equally wide and can be centred one by one.
TEST(Prism, SizeFiveRows) {
  const std::vector<std::string> want = {"    █    ", "   ▓█▓   ", "  ▓███▓  ", "   ▓█▓   ",
                                         "    █    "};
  std::vector<std::string> got;
  for (const auto& r : ui::prismShape(5, 0)) got.push_back(style::stripAnsi(r));
  EXPECT_EQ(got, want);
}

// Three is the least size drawn: zero and negative sizes give the same three rows of five cells as
// size 3. The time differs from the other shape tests on purpose of coverage only; it changes
// colours, which are stripped here.
TEST(Prism, SmallSizesDrawTheThreeRowDiamond) {
  const std::vector<std::string> three = {"  █  ", " ▓█▓ ", "  █  "};
  for (int n : {-4, 0, 1, 2, 3}) {
    std::vector<std::string> got;
    for (const auto& r : ui::prismShape(n, 1.5)) got.push_back(style::stripAnsi(r));
    EXPECT_EQ(got, three) << "size " << n;
  }
}

// The widest row is at index n / 2, which is 2 for size 4. Two rows lie above it but only one fits
// below, so the closing tip is absent and the last row is three glyphs wide.
TEST(Prism, EvenSizeIsNotSymmetric) {
  const std::vector<std::string> want = {"   █   ", "  ▓█▓  ", " ▓███▓ ", "  ▓█▓  "};
  std::vector<std::string> got;
  for (const auto& r : ui::prismShape(4, 0)) got.push_back(style::stripAnsi(r));
  EXPECT_EQ(got, want);
}

TEST(Prism, EachCellTakesItsOwnColour) {
  struct Case {
    const char* name;
    int size;
    double t;
    bool dim;
  };
  const Case cases[] = {
      {"bright at 2.3", 5, 2.3, false}, {"bright at 0", 5, 0, false},
      {"dim at 0.7", 5, 0.7, true},     {"dim nine rows at 4.62", 9, 4.62, true},
  };
  for (const auto& c : cases) {
    std::string frame;
    for (const auto& r : c.dim ? ui::faintPrism(c.size, c.t) : ui::prismShape(c.size, c.t))
      frame += r + "\n";
    // The terminal is made with rows first, then columns. Twenty columns are enough for the widest
    // case: nine rows make a diamond of 2 × 9 − 1 = 17 cells, so no row wraps and cell positions
    // stay those of the shape.
    testsupport::VtermScreen vt(c.size, 20);
    ASSERT_GE(screentest::drawFrame(vt, frame), c.size) << c.name;
    screentest::expectDiamond(vt, 0, 0, c.size, c.t, c.dim, c.name);
  }
  // The wave worked by hand: at time 0 the corner cell has v = 0.5; the
  // first cell of the middle row at 2.3 has v = 0.25 × (sin(0.6 − 2.3) +
  // sin(1.6 + 1.15) + 2) = 0.3475, so red 69 + 55, green 9, blue 15.
  EXPECT_EQ(screentest::diamondColour(0, 0, 0, false), "#9b0e17");
  EXPECT_EQ(screentest::diamondColour(0, 0, 0, true), "#32030e");
  EXPECT_EQ(screentest::diamondColour(2, 2, 2.3, false), "#7c090f");
}

// The outline is that of the bright diamond of the same size; only the glyphs change, "▒" for "█"
// and "░" for "▓". A layout can swap one for the other without moving a cell.
TEST(Prism, FaintDiamondUsesDimGlyphs) {
  const std::vector<std::string> want = {"    ▒    ", "   ░▒░   ", "  ░▒▒▒░  ", "   ░▒░   ",
                                         "    ▒    "};
  std::vector<std::string> got;
  for (const auto& r : ui::faintPrism(5, 0.7)) got.push_back(style::stripAnsi(r));
  EXPECT_EQ(got, want);
}

TEST(BrandArt, ShapesAndGlyphs) {
  struct Case {
    const char* name;
    const std::vector<std::string>& art;
    size_t rows;
    int maxWidth;
    std::set<std::string> allowed;
  };
  const Case cases[] = {
      {"large", ui::largeArt(), 6, 48, {" ", "█", "╗", "║", "╝", "═", "╔", "╚"}},
      {"small", ui::smallArt(), 3, 47, {" ", "█", "▀", "▄"}},
  };
  for (const auto& c : cases) {
    // This has to stop the test on a mismatch, because the first row is read right after it to get
    // the width the other rows are held to.
    ASSERT_EQ(c.art.size(), c.rows) << c.name;
    const size_t width = glyphs(c.art[0]).size();
    EXPECT_LE(static_cast<int>(width), c.maxWidth) << c.name;
    for (const auto& row : c.art) {
      EXPECT_EQ(glyphs(row).size(), width) << c.name << ": " << row;
      // Counting code points and measuring cells must agree. A glyph two cells wide or of no width
      // would pass the first check and still shift the columns that the sheen and the centring
      // count in.
      EXPECT_EQ(style::displayWidth(row), static_cast<int>(width)) << c.name << ": " << row;
      for (const auto& g : glyphs(row)) EXPECT_TRUE(c.allowed.count(g)) << c.name << ": " << g;
    }
  }
}

// The switch is at 48 columns, the most the large art may take according to the shape test above.
// The cases 47 and 48 stand on both sides of it, and 20 and 200 show that nothing changes further
// out.
TEST(BrandArt, SmallBelowFortyEightColumnsLargeFromThere) {
  struct Case {
    int64_t width;
    const std::vector<std::string>& art;
  };
  const Case cases[] = {
      {20, ui::smallArt()}, {47, ui::smallArt()}, {48, ui::largeArt()}, {200, ui::largeArt()}};
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : ui::waveFilledLogo(c.width, 0.42)) got.push_back(style::stripAnsi(r));
    EXPECT_EQ(got, c.art) << "width " << c.width;
  }
}

TEST(BrandArt, LettersCarryTheSheenSpacesStayPlain) {
  const double t = 5.0;
  const auto rows = ui::waveFilledLogo(80, t);
  const auto artW = static_cast<int64_t>(glyphs(ui::largeArt()[0]).size());
  // Row 0 starts with "██╗" then two spaces.
  const std::string first =
      style::Style().bold().foreground(ui::logoSheen(0, 0, artW, t)).render("█");
  // The column handed to the sheen counts cells, not bytes: "╗" is the third cell, so its column
  // is 2 although six bytes of text come before it in the art.
  const std::string third =
      style::Style().bold().foreground(ui::logoSheen(2, 0, artW, t)).render("╗");
  EXPECT_EQ(rows[0].substr(0, first.size()), first);
  // The two spaces directly after the styled letter show that the style was closed first and that
  // blank cells get no escape of their own.
  EXPECT_NE(rows[0].find(third + "  "), std::string::npos);
  for (const auto& r : rows) EXPECT_EQ(style::displayWidth(r), artW);
}

TEST(ViewHome, RowsInOrder) {
  App app = homeApp();
  const auto rows = plainRows(ui::viewHome(app));
  // 24 rows and the final line break.
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows.back(), "");
  // The meter ends three cells before the right edge.
  EXPECT_EQ(rtrim(rows[0]), std::string(80 - 3 - 15, ' ') + " ◆ 35000 / 35k");
  EXPECT_EQ(style::displayWidth(rows[0]), 77);
  EXPECT_EQ(rows[1], "");
  for (int j = 0; j < 6; ++j) EXPECT_EQ(rows[2 + j], std::string(17, ' ') + ui::largeArt()[j]);
  EXPECT_EQ(rows[8], "");
  // Centred parts start at half of the width left over: (80 − 9) / 2 = 35 for the diamond, (80 −
  // 24) / 2 = 28 for the tagline and (80 − 38) / 2 = 21 for the hints, rounded down.
  EXPECT_EQ(rows[9], std::string(35, ' ') + "    █    ");
  EXPECT_EQ(rows[11], std::string(35, ' ') + "  ▓███▓  ");
  EXPECT_EQ(rows[14], "");
  EXPECT_EQ(rows[15], std::string(28, ' ') + "Terminal AI Coding Agent");
  EXPECT_EQ(rows[16], "");
  // The six spaces are the box's indent of four and two cells of padding inside it. The rows above
  // and below this one belong to the box as well, as padding with nothing but background.
  EXPECT_EQ(rtrim(rows[18]), "      ▌ Type anything... or / for commands");
  EXPECT_EQ(rows[20], "");
  EXPECT_EQ(rows[21], "  Build · velmar-x1 · effort medium  ·  VELMAR");
  EXPECT_EQ(rows[22], "");
  EXPECT_EQ(rows[23], std::string(21, ' ') + "enter send  ·  / commands  ·  esc quit");
}

TEST(ViewHome, StatusRowFollowsTheSelection) {
  App app = homeApp();
  // Both fields are indexes into the catalog's lists, counted from zero, so the expected names
  // depend on the order of the models and of their efforts there.
  app.chosen = Choice{.model = 1, .effort = 3};
  const auto rows = plainRows(ui::viewHome(app));
  const auto raw = splitRows(ui::viewHome(app));
  EXPECT_EQ(rows[21], "  Build · velmar-x0.5 · effort max  ·  VELMAR");
  const auto& p = ui::palette();
  EXPECT_EQ(raw[21], "  " + p.accentDark.render("Build") + p.subtle.render(" · ") +
                         p.accent.render("velmar-x0.5") + p.subtle.render(" · effort ") +
                         p.accent.render("max") + p.subtle.render("  ·  VELMAR"));
}

TEST(ViewHome, InputBoxWidthAndIndent) {
  struct Case {
    int64_t w;
    int boxW;
    int indent;
  };
  // The box is the window less 8 columns, but if that falls under 20 it is the window less 2. So
  // 28 gives 20 with an indent of 4, while 27 would give 19 and therefore takes 25 with an indent
  // of 1.
  const Case cases[] = {{80, 72, 4}, {28, 20, 4}, {27, 25, 1}, {20, 18, 1}, {200, 192, 4}};
  for (const auto& c : cases) {
    App app = homeApp(c.w);
    const auto raw = splitRows(ui::viewHome(app));
    const auto rows = plainRows(ui::viewHome(app));
    const int mid = findRow(rows, "▌ Type");
    ASSERT_GT(mid, 0) << "w " << c.w;
    for (int r = mid - 1; r <= mid + 1; ++r) {
      EXPECT_EQ(style::displayWidth(raw[r]), c.indent + c.boxW) << "w " << c.w << " row " << r;
      // An escape right after the indent shows that the indent itself is unstyled and that the
      // background starts with the box's first cell. Otherwise the dark box would reach to the
      // window's left edge.
      EXPECT_EQ(raw[r].substr(0, c.indent + 1), std::string(c.indent, ' ') + "\x1b")
          << "w " << c.w << " row " << r;
      // This is the background #111111 as it is written in a true-colour sequence, 0x11 being 17.
      // Being present in three rows, it covers the padding rows too.
      EXPECT_NE(raw[r].find("48;2;17;17;17"), std::string::npos) << "w " << c.w;
    }
    EXPECT_EQ(rows[mid].substr(0, c.indent + 2), std::string(c.indent + 2, ' ')) << "w " << c.w;
  }
}

TEST(ViewHome, CursorBlinksEverySixTicks) {
  struct Case {
    int64_t tick;
    bool shown;
  };
  // The cursor shows when tick / 6, rounded down, is odd: 5 / 6 = 0 hides it, 6 / 6 = 1 shows it,
  // 12 / 6 = 2 hides it again. For 1205 the result is 200, so it is hidden.
  const Case cases[] = {{0, false},  {5, false},  {6, true},  {11, true},
                        {12, false}, {17, false}, {18, true}, {1205, false}};
  for (const auto& c : cases) {
    App app = homeApp();
    app.tick = c.tick;
    const auto rows = plainRows(ui::viewHome(app));
    const int mid = findRow(rows, "▌ Type");
    ASSERT_GT(mid, 0);
    EXPECT_EQ(rows[mid].find("commands▏") != std::string::npos, c.shown) << "tick " << c.tick;
    // A hidden cursor still takes its cell, as a space. If it took none, the text after it or the
    // row's width would jump with the blinking.
    EXPECT_NE(rows[mid].find(c.shown ? "commands▏ " : "commands  "), std::string::npos)
        << "tick " << c.tick;
    EXPECT_EQ(ui::cursorCell(c.tick),
              c.shown ? ui::palette().accentDark.render("▏") : std::string(" "))
        << "tick " << c.tick;
  }
}

TEST(ViewHome, TypedTextReplacesThePlaceholder) {
  App app = homeApp();
  app.inputs.home = "fix the build";
  app.tick = 7;
  const std::string view = ui::viewHome(app);
  const auto rows = plainRows(view);
  EXPECT_EQ(findRow(rows, "Type anything"), -1);
  const int mid = findRow(rows, "▌ fix the build▏");
  ASSERT_GT(mid, 0);
  EXPECT_NE(view.find(ui::palette().inputText.render("fix the build")), std::string::npos);
}

TEST(ViewHome, SlashPanelPushesTheRestDownWhenThereIsRoom) {
  // In a window of 40 rows the 24 of the usual view and the panel's eleven make 35, so nothing has
  // to be dropped and the two frames can be compared row by row.
  App plain = homeApp(80, 40);
  App slash = homeApp(80, 40);
  slash.slash.shown = true;
  slash.inputs.home = "/";
  slash.slash.query = "/";
  const auto a = plainRows(ui::viewHome(plain));
  const auto b = plainRows(ui::viewHome(slash));
  const auto panel = plainRows(ui::renderSlash(slash.slash));
  ASSERT_EQ(panel.size(), 11u);
  ASSERT_EQ(b.size(), a.size() + panel.size());
  const int tagline = findRow(a, "Terminal AI Coding Agent");
  // Everything up to the empty row after the tagline is unchanged.
  for (int i = 0; i <= tagline + 1; ++i) EXPECT_EQ(b[i], a[i]) << "row " << i;
  for (size_t i = 0; i < panel.size(); ++i) EXPECT_EQ(b[tagline + 2 + i], panel[i]);
  // The input box and everything after it moved down by the panel's rows.
  for (size_t i = tagline + 2 + 1; i < a.size(); ++i) {
    // The text row of the box is the one row that differs besides its position: a typed "/" has
    // taken the place of the placeholder.
    if (a[i].find("Type anything") != std::string::npos) {
      EXPECT_NE(b[i + panel.size()].find("▌ /"), std::string::npos);
      continue;
    }
    EXPECT_EQ(b[i + panel.size()], a[i]) << "row " << i;
  }
}

// Which parts a frame shows, read from its plain rows.
struct Shown {
  bool meter = false, largeArt = false, smallArt = false, diamond = false, tagline = false,
       box = false, status = false, hints = false;
  std::string fault;  // a part drawn only in part
};

// Reads the parts back from the drawn text alone, so it depends on the meter's starting value and
// on the default model. A part counts as shown only if it is whole; one with some of its rows
// missing is recorded in fault.
Shown partsShown(const std::string& view, int w) {
  const auto rows = plainRows(view);
  Shown s;
  s.meter = !rows.empty() && rows[0].find("◆ 35000 / 35k") != std::string::npos;
  auto whole = [&](const std::vector<std::string>& part, const char* name) {
    int found = 0;
    for (const auto& r : part)
      if (findRow(rows, rtrim(ui::ctr(r, w))) >= 0 && !rtrim(r).empty()) ++found;
    if (found != 0 && found != static_cast<int>(part.size()))
      s.fault += std::string(name) + " drawn in part; ";
    return found == static_cast<int>(part.size());
  };
  s.largeArt = whole(ui::largeArt(), "large art");
  s.smallArt = whole(ui::smallArt(), "small art");
  std::vector<std::string> diamond;
  for (const auto& r : ui::prismShape(5, 0)) diamond.push_back(style::stripAnsi(r));
  // The diamond's first and last rows are alike; look for the three middle ones.
  s.diamond = whole({diamond[1], diamond[2]}, "diamond");
  s.tagline = findRow(rows, "Terminal AI Coding Agent") >= 0;
  // The box is found by its background, since its text changes with the state and its padding rows
  // have none. That takes the raw rows, as the plain ones have lost the colour.
  s.box = findRow(splitRows(view), "48;2;17;17;17") > 0;
  s.status = findRow(rows, "  velmar-x1 · ") >= 0 || findRow(rows, "Build · velmar") >= 0;
  s.hints = findRow(rows, "enter send") >= 0;
  return s;
}

TEST(ViewHome, ShortWindowsDropPartsWholeInAFixedOrder) {
  struct State {
    const char* name;
    void (*set)(App&);
  };
  const State states[] = {
      {"idle", [](App&) {}},
      {"long line", [](App& a) { a.inputs.home = repeat("look at the failing build ", 5); }},
      {"long paste", [](App& a) { a.inputs.home = repeat("abcdefghij ", 300); }},
      {"panel",
       [](App& a) {
         a.slash.shown = true;
         a.inputs.home = a.slash.query = "/";
       }},
  };
  for (const auto& st : states)
    for (int w : {20, 23, 24, 30, 40, 47, 48, 60, 80, 120})
      for (int h = 5; h <= 42; ++h) {
        App app = homeApp(w, h);
        st.set(app);
        const std::string view = ui::viewHome(app);
        const std::string where =
            std::string(st.name) + " " + std::to_string(w) + "x" + std::to_string(h);
        // The view ends in a line break, so splitting gives one empty row more than is drawn; the
        // subtraction takes it off again.
        ASSERT_LE(plainRows(view).size() - 1, static_cast<size_t>(h)) << where;
        const Shown s = partsShown(view, w);
        EXPECT_EQ(s.fault, "") << where;
        EXPECT_TRUE(s.meter) << where;
        EXPECT_TRUE(s.box) << where;
        // Each part goes only after every part before it in the order.
        const bool art = s.largeArt || s.smallArt;
        // Parts are given up in the order diamond, art, tagline, hints, status, while the meter
        // and the box stay. Each check says that if a part is gone, the one before it must be gone
        // as well. The width limits leave out windows too narrow for a part, where it may be
        // absent however tall the window is: the tagline, for one, needs 24 columns.
        EXPECT_FALSE(w >= 48 && !s.largeArt && s.diamond) << where;
        EXPECT_FALSE(!art && w >= 23 && s.diamond) << where;
        EXPECT_FALSE(!s.tagline && w >= 24 && art) << where;
        EXPECT_FALSE(!s.hints && s.tagline) << where;
        EXPECT_FALSE(!s.status && s.hints) << where;
      }
}

TEST(ViewHome, ShortWindowsAtCommonSizes) {
  struct Case {
    const char* name;
    int w, h;
    bool panel;
    std::string typed;
    bool largeArt, smallArt, diamond, tagline;
    int gaps;  // empty rows
  };
  // At 80 columns the box is 72 wide and an input row holds at most 72 − 4 = 68 cells, so 70
  // letters need two rows. The box then grows by one and one of the six empty rows is given up for
  // it.
  const std::string twoRows = repeat("x", 70);
  const Case cases[] = {
      {"80x24 idle: as always", 80, 24, false, "", true, false, true, true, 6},
      {"80x24 two-row line", 80, 24, false, twoRows, true, false, true, true, 5},
      {"80x24 panel", 80, 24, true, "/", true, false, false, true, 0},
      {"60x20", 60, 20, false, "", true, false, true, true, 2},
      {"40x15", 40, 15, false, "", false, true, false, true, 4},
      {"20x8", 20, 8, false, "", false, false, false, false, 0},
  };
  for (const auto& c : cases) {
    App app = homeApp(c.w, c.h);
    app.inputs.home = c.typed;
    if (c.panel) {
      app.slash.shown = true;
      app.slash.query = "/";
    }
    const std::string view = ui::viewHome(app);
    const auto rows = plainRows(view);
    const Shown s = partsShown(view, c.w);
    EXPECT_EQ(s.largeArt, c.largeArt) << c.name;
    EXPECT_EQ(s.smallArt, c.smallArt) << c.name;
    EXPECT_EQ(s.diamond, c.diamond) << c.name;
    EXPECT_EQ(s.tagline, c.tagline) << c.name;
    EXPECT_EQ(static_cast<int>(rows.size()) - 1, c.h) << c.name;
    int gaps = 0;
    for (size_t i = 0; i + 1 < rows.size(); ++i) gaps += rtrim(rows[i]).empty() ? 1 : 0;
    // The input box's padding rows are empty too.
    EXPECT_EQ(gaps - 2, c.gaps) << c.name;
    // The name of a command tells that the panel is there. A bare "/" would not do, because both
    // the hints and the placeholder contain one.
    EXPECT_EQ(findRow(rows, "/model") >= 0, c.panel) << c.name;
  }
}

TEST(ViewHome, PanelListsFewerCommandsOnAShortWindow) {
  App app = homeApp(30, 12);
  app.slash.shown = true;
  app.inputs.home = app.slash.query = "/";
  const auto rows = plainRows(ui::viewHome(app));
  ASSERT_EQ(rows.size() - 1, 12u);
  const int head = findRow(rows, "  commands");
  ASSERT_EQ(head, 1);
  // Meter, panel, input box: the panel has the eight rows between.
  EXPECT_EQ(rtrim(rows[head + 7]), "  … 4 more");
  EXPECT_GT(findRow(rows, "▌ /"), head + 7);
}

TEST(ViewHome, LongPasteWrapsAndKeepsItsEndInView) {
  App app = homeApp(80, 40);
  std::string typed;
  for (int i = 0; i < 600; ++i) typed += "w" + std::to_string(i) + " ";
  typed += "THE-END";
  app.inputs.home = typed;
  // The first tick at which the cursor shows, so that it can be looked for right behind the last
  // word.
  app.tick = 6;
  const std::string view = ui::viewHome(app);
  const auto raw = splitRows(view);
  const auto rows = plainRows(view);
  for (size_t i = 0; i < raw.size(); ++i)
    EXPECT_EQ(uitest::rowFault(raw[i], 80), "") << "row " << i;
  // The box grew to its most rows and shows the end of the text, where the
  // cursor is; the meter, the status row and the hints keep their place.
  EXPECT_NE(rows[0].find("◆ 35000 / 35k"), std::string::npos);
  // The distances from the last text row give the box's height: its top edge is 8 rows up and its
  // bottom edge 1 down, ten rows in all, eight of them text. One empty row then separates it from
  // the status row at end + 3.
  const int end = findRow(rows, "THE-END▏");
  ASSERT_GT(end, 0);
  EXPECT_EQ(findRow(rows, "  Build · velmar-x1"), end + 3);
  EXPECT_EQ(rtrim(rows[static_cast<size_t>(end - 8)]), "");  // the box's top edge
  EXPECT_NE(findRow(rows, "enter send"), -1);
  for (int r = end - 8; r <= end + 1; ++r) EXPECT_EQ(style::displayWidth(raw[r]), 4 + 72) << "row " << r;
}

TEST(ViewHome, PlaceholderIsShownWholeOnAShortWindow) {
  // At 40 columns the placeholder wraps onto two rows; a window too short
  // for the whole view must not cut its first row away.
  App app = homeApp(40, 15);
  const auto rows = plainRows(ui::viewHome(app));
  const int first = findRow(rows, "▌ Type anything... or /");
  ASSERT_GT(first, 0);
  EXPECT_NE(rows[first + 1].find("commands"), std::string::npos) << rows[first + 1];
}

TEST(ViewHome, MultiLinePasteShowsAsRowsWithoutControls) {
  App app = homeApp();
  // The paste carries a line break, a tab and an escape sequence that would clear the terminal if
  // it were passed on. The break must start a new row, the tab must become spaces, and the escape
  // must show as the two characters "^[".
  app.inputs.home = "line one\nline\ttwo\x1b[2J";
  const std::string view = ui::viewHome(app);
  const auto rows = plainRows(view);
  EXPECT_GT(findRow(rows, "▌ line one"), 0);
  EXPECT_GT(findRow(rows, "line    two^[[2J"), 0);
  for (const auto& r : splitRows(view)) EXPECT_EQ(uitest::rowFault(r, 80), "") << r;
}

TEST(ViewHome, EveryRowFitsAtEveryWidth) {
  struct State {
    const char* name;
    void (*set)(App&);
  };
  const State states[] = {
      {"rest", [](App&) {}},
      {"flash",
       [](App& a) {
         a.meter.flash = 987654321;
         a.meter.flashTicks = 5;
       }},
      {"slash",
       [](App& a) {
         a.slash.shown = true;
         a.inputs.home = "/";
         a.slash.query = "/";
       }},
      {"long input",
       [](App& a) {
         // Three thousand letters without a space force cuts inside a word. The wide input below
         // does the same with glyphs of two cells, which cannot fill a row of odd width exactly.
         a.inputs.home = repeat("abcdefghij", 300);
         a.tick = 7;
       }},
      {"wide input", [](App& a) { a.inputs.home = repeat("漢字", 200); }},
  };
  for (const auto& s : states) {
    for (int64_t w = 20; w <= 200; ++w) {
      App app = homeApp(w, 30);
      // The time moves along with the width, so the sweep also meets many different colours
      // without a loop of its own.
      app.prismT = 0.14 * static_cast<double>(w);
      s.set(app);
      const auto raw = splitRows(ui::viewHome(app));
      for (size_t i = 0; i < raw.size(); ++i)
        ASSERT_EQ(uitest::rowFault(raw[i], static_cast<int>(w)), "")
            << s.name << " w " << w << " row " << i;
    }
  }
}

TEST(ViewHome, OnAHeadlessTerminal) {
  struct Case {
    int w;
    int h;
  };
  // The three windows are tall enough for the whole view, and 47 columns brings in the small art.
  // The fixed distances below the box hold only because no empty row had to be dropped.
  for (const auto& c : {Case{80, 26}, Case{47, 22}, Case{120, 30}}) {
    App app = homeApp(c.w, c.h);
    app.tick = 8;
    app.inputs.home = "hello";
    testsupport::VtermScreen vt(c.h, c.w);
    screentest::drawFrame(vt, ui::viewHome(app));
    const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h);
    // The meter's box ends three cells before the right edge.
    EXPECT_EQ(vt.row(0), std::string(c.w - 3 - 15, ' ') + " ◆ 35000 / 35k") << where;
    // The meter's last cell is at column w − 4 and the next one must be back at the terminal's own
    // background. This catches a colour that runs on past its text, which a comparison of the
    // characters would miss.
    EXPECT_EQ(screentest::hex(vt.cell(0, c.w - 4).bg), "#240505") << where;
    EXPECT_EQ(screentest::hex(vt.cell(0, c.w - 3).bg), "") << where;
    const auto& art = c.w >= 48 ? ui::largeArt() : ui::smallArt();
    EXPECT_EQ(vt.row(2), rtrim(ui::ctr(art[0], c.w))) << where;
    EXPECT_NE(vt.findRow("Terminal AI Coding Agent"), -1) << where;
    const int box = vt.findRow("▌ hello▏");
    ASSERT_GT(box, 0) << where;
    const int boxW = c.w - 8 < 20 ? c.w - 2 : c.w - 8;
    const int indent = (c.w - boxW) / 2;
    EXPECT_EQ(screentest::hex(vt.cell(box, indent).bg), "#111111") << where;
    EXPECT_EQ(screentest::hex(vt.cell(box - 1, indent + boxW - 1).bg), "#111111") << where;
    EXPECT_EQ(screentest::hex(vt.cell(box + 1, indent + boxW).bg), "") << where;
    EXPECT_EQ(screentest::hex(vt.cell(box, indent + 2).fg), "#ff3333") << where;  // the bar
    EXPECT_EQ(vt.row(box + 3), "  Build · velmar-x1 · effort medium  ·  VELMAR") << where;
    EXPECT_EQ(vt.row(box + 5), rtrim(ui::ctr("enter send  ·  / commands  ·  esc quit", c.w)))
        << where;
  }
}


// The rows an input line keeps between frames against the same line laid
// out afresh, while it is typed into at its cursor, cut, moved about in and
// replaced, at several widths; a small window always holds the cursor.
TEST(InputLine, KeptRowsMatchAFreshLayout) {
  // Chosen to trouble the wrapping: invalid UTF-8, a combining accent, a zero-width space, glyphs
  // of two cells, control characters, a word longer than a narrow row, long runs of spaces, and a
  // key both whole and in fragments that edits may bring together.
  const std::vector<std::string> pieces = {
      "word ", "look at the failing build ", "  ", "x", "averyveryverylongwordwithoutanyspaceinit",
      "漢字 ", "🙂 ", "tab\there ", "bell\a ", "e\xcc\x81 ", "\xff ", "- ", "a", " ", "ok, ",
      "\xe2\x80\x8b ", "               ", "sk-test-0123456789abcdefXYZ ", "sk-test-0123", "456789abcdef ",
      "\n", "two\nrows "};
  const std::string key = "sk-test-0123456789abcdefXYZ";
  const std::string styledX = ui::cursorStyle().render("X");
  // The escape that opens the cursor's style, taken from a rendered sample by cutting at the
  // letter. Finding it in a row means the cursor stands on a character there.
  const std::string cursorMark = styledX.substr(0, styledX.find('X'));
  for (int boxW : {12, 27, 60, 121}) {
    // Seeding with the width makes a run repeatable, so the step named in a failure leads to the
    // same line again.
    std::mt19937 rng(static_cast<uint32_t>(boxW));
    const auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    EditLine line;
    // Both live through the whole run and are never reset, not even when the line is cleared or
    // replaced, so the layout has to notice such changes itself. They are kept apart because one
    // is asked for up to 100000 rows and the other for three.
    ui::InputRows kept, window;
    for (int step = 0; step < 1500; ++step) {
      const int op = roll(400);
      // Of 400 rolls, 250 insert, 80 move the cursor, 60 cut up to 30 bytes before it, 2 clear and
      // 4 replace the line. The last four change nothing, which tests the kept rows on an
      // unchanged line.
      if (op < 250) {
        line.insert(pieces[static_cast<size_t>(roll(static_cast<int>(pieces.size())))]);
      } else if (op < 330) {
        // The added one lets the roll reach the position behind the last byte, and keeps roll from
        // being called with 0 on an empty line.
        line.setCursor(static_cast<size_t>(roll(static_cast<int>(line.size()) + 1)));
      } else if (op < 390) {
        const size_t n = static_cast<size_t>(1 + roll(30));
        const size_t at = line.cursor();
        // The comparison comes before the subtraction because the values are unsigned: with the
        // cursor at 5 and n = 8 the difference would wrap to a huge number, so the cut starts at
        // 0.
        line.erase(at > n ? at - n : 0, at);
      } else if (op < 392) {
        line.clear();
      } else if (op < 396) {
        line = repeat("again ", roll(200));
      }
      const std::string where = "width " + std::to_string(boxW) + " step " + std::to_string(step);
      const int64_t tick = 7;  // the cursor cell after text shows
      const ui::InputText got = ui::inputText(line, kept, "placeholder", boxW, tick, 100000, key);
      ui::InputRows fresh;
      const ui::InputText want = ui::inputText(line, fresh, "placeholder", boxW, tick, 100000, key);
      ASSERT_EQ(got.rows, want.rows) << where;
      ASSERT_EQ(got.total, want.total) << where;
      for (const auto& row : got.rows) ASSERT_LE(style::displayWidth(row), boxW - 4) << where << " [" << row << "] " << line.str();
      const ui::InputText small = ui::inputText(line, window, "placeholder", boxW, tick, 3, key);
      ASSERT_LE(small.rows.size(), 3u) << where;
      ASSERT_EQ(small.total, std::min<int64_t>(got.total, 3)) << where;
      // A masked key is drawn in other cells than it takes: the cursor in
      // it may be cut off at the row's edge.
      if (line.empty() || holdsKeyRun(line.str(), key)) continue;
      // The cursor is the cluster it stands on, or the cell after a row's
      // text where it stands at the row's end.
      const auto holdsCursor = [&](const std::string& row) {
        return row.find(ui::cursorCell(tick)) != std::string::npos ||
               row.find(cursorMark) != std::string::npos;
      };
      // Exactly one row, not at least one: a kept row that was not laid out again after the cursor
      // left it would still show the old cursor and make two.
      ASSERT_EQ(std::count_if(got.rows.begin(), got.rows.end(), holdsCursor), 1) << where << " " << line.cursor() << "/" << line.size() << " [" << line.str() << "] " << testing::PrintToString(got.rows);
      ASSERT_EQ(std::count_if(small.rows.begin(), small.rows.end(), holdsCursor), 1) << where;
    }
  }
}

}  // namespace
