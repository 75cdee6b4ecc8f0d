/*
 * Checks what the token meter looks like in a given state, without running the countdown. Many
 * tests fill in the model by hand, render it and compare either the stripped text or, through a
 * small virtual terminal, each cell's glyph, colours and weight. The last ones build the meter
 * from a day's count and a limit and let a charge change it. The count shown and the count really
 * left are separate inputs, and some tests set them apart.
 */
#include "ui/meter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "screen_test_util.h"
#include "style/style.h"
#include "support/vterm_screen.h"

namespace {

// A meter at rest with `left` tokens left today, shown as they are.
App meterApp(int64_t left) {
  App app;
  // Derived from the rest, so that the real count and the shown one agree. Tests of a running
  // countdown then change one side.
  app.meter.used = 35000 - left;
  app.meter.display = left;
  app.meter.target = left;
  return app;
}

// How one cell of the meter looks: its text, foreground and background as
// "#rrggbb" ("" for the terminal's default) and whether it is bold.
struct Look {
  std::string fg, bg;
  bool bold;
};
const Look kValue{"#ff6a6a", "#240505", true};
const Look kLow{"#ff2200", "#240505", true};
// The flash stands to the left of the box, so it keeps the terminal's own background.
const Look kFlash{"#ff2b2b", "", true};
const Look kFrame{"#9a5555", "#240505", false};
// A space inside the box carries the box's background and a space outside does not, so the two
// blanks need separate looks.
const Look kPad{"", "#240505", false};
const Look kPlain{"", "", false};

// The meter drawn on a terminal row and compared, cell by cell, with runs
// of text in the look each run must have.
void expectMeter(const App& app, const std::vector<std::pair<std::string, Look>>& runs,
                 const char* name) {
  const std::string meter = ui::renderTokenMeter(app.meter);
  testsupport::VtermScreen vt(1, 40);
  screentest::drawFrame(vt, meter);
  int col = 0;
  for (const auto& [text, look] : runs) {
    for (size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      // The lead byte gives the length of a UTF-8 character: "◆" starts with 0xE2, so three bytes
      // are taken. Each glyph advances one column, so runs may hold only characters that are one
      // cell wide.
      const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const std::string glyph = text.substr(i, n);
      i += n;
      const testsupport::Cell cell = vt.cell(0, col);
      const std::string where = std::string(name) + " col " + std::to_string(col);
      // A cell with empty text counts as a space; its colours are still compared.
      EXPECT_EQ(cell.text.empty() ? " " : cell.text, glyph) << where;
      EXPECT_EQ(screentest::hex(cell.fg), look.fg) << where;
      EXPECT_EQ(screentest::hex(cell.bg), look.bg) << where;
      EXPECT_EQ(cell.bold, look.bold) << where;
      ++col;
    }
  }
  // Catches anything drawn after the last run, which the cell loop does not look at.
  EXPECT_EQ(style::displayWidth(meter), col) << name;
}

TEST(TokenMeter, CountColourFollowsTheLowMark) {
  struct Case {
    const char* name;
    int64_t left;
    bool low;
  };
  // The mark itself counts as low, so 7000 and 7001 lie on the two sides of the boundary.
  const Case cases[] = {
      {"5000 left", 5000, true},  {"7000 left is the mark", 7000, true},
      {"7001 left", 7001, false}, {"none left", 0, true},
      {"full day", 35000, false},
  };
  for (const auto& c : cases)
    expectMeter(meterApp(c.left),
                {{" ", kPad},
                 {"◆ ", kFrame},
                 {std::to_string(c.left), c.low ? kLow : kValue},
                 {" / 35k", kFrame},
                 {" ", kPad}},
                c.name);
}

TEST(TokenMeter, LowColourFollowsTheRealCountNotTheShownOne) {
  // A charge has just brought the day to 6500 left while the meter still
  // counts down from 8000.
  App app = meterApp(8000);
  // The real rest of 6500 is below the mark of 7000 while the shown 8000 is above it, so a colour
  // taken from the display would be kValue here.
  app.meter.used = 35000 - 6500;
  app.meter.target = 6500;
  app.meter.animating = true;
  expectMeter(app,
              {{"▼", kFlash},
               {" ", kPlain},
               {" ", kPad},
               {"◆ ", kFrame},
               {"8000", kLow},
               {" / 35k", kFrame},
               {" ", kPad}},
              "counting down to 6500");
}

TEST(TokenMeter, BoxAloneAtRest) {
  const std::string meter = ui::renderTokenMeter(meterApp(35000).meter);
  EXPECT_EQ(style::stripAnsi(meter), " ◆ 35000 / 35k ");
  expectMeter(meterApp(35000),
              {{" ", kPad}, {"◆ ", kFrame}, {"35000", kValue}, {" / 35k", kFrame}, {" ", kPad}},
              "at rest");
}

TEST(TokenMeter, FlashShowsTheLastCharge) {
  App app = meterApp(34300);
  app.meter.flash = 700;
  app.meter.flashTicks = 33;
  EXPECT_EQ(style::stripAnsi(ui::renderTokenMeter(app.meter)), "-700  ◆ 34300 / 35k ");
  expectMeter(app,
              {{"-700", kFlash},
               {" ", kPlain},
               {" ", kPad},
               {"◆ ", kFrame},
               {"34300", kValue},
               {" / 35k", kFrame},
               {" ", kPad}},
              "flash");
}

TEST(TokenMeter, FallingMarkerWhileCountingDown) {
  App app = meterApp(34900);
  app.meter.used = 700;
  app.meter.target = 34300;
  // The amount is already set but must not show yet: with no flash ticks left to run, the marker
  // stands in its place until the countdown ends.
  app.meter.flash = 700;
  app.meter.animating = true;
  EXPECT_EQ(style::stripAnsi(ui::renderTokenMeter(app.meter)), "▼  ◆ 34900 / 35k ");
  expectMeter(app,
              {{"▼", kFlash},
               {" ", kPlain},
               {" ", kPad},
               {"◆ ", kFrame},
               {"34900", kValue},
               {" / 35k", kFrame},
               {" ", kPad}},
              "marker");
}

TEST(TokenMeter, FlashWinsOverMarker) {
  App app = meterApp(0);
  app.meter.flash = 50000;
  // One remaining tick is enough for the amount to replace the marker, even with the countdown
  // flag set. The amount is shown in full although it exceeds the day's budget.
  app.meter.flashTicks = 1;
  app.meter.animating = true;
  EXPECT_EQ(style::stripAnsi(ui::renderTokenMeter(app.meter)), "-50000  ◆ 0 / 35k ");
}

TEST(TokenMeter, NegativeShownValueIsZero) {
  App app = meterApp(0);
  // The renderer has to clamp the display itself, since nothing before it corrects the value here.
  app.meter.display = -120;
  EXPECT_EQ(style::stripAnsi(ui::renderTokenMeter(app.meter)), " ◆ 0 / 35k ");
}

TEST(TokenMeter, WidthIsPrefixPaddingDiamondDigitsAndTail) {
  struct Case {
    const char* name;
    int64_t shown;
    int64_t flashTicks;
    int64_t flash;
    bool animating;
    int width;
  };
  // The sums add up the parts from left to right: an optional prefix, 2 for the padding, 2 for the
  // diamond and its space, the digits, and 6 for " / 35k". The marker with its gap adds 2, and
  // "-700" with its gap adds 5.
  const Case cases[] = {
      {"five digits", 35000, 0, 0, false, 2 + 2 + 5 + 6},
      {"one digit", 0, 0, 0, false, 2 + 2 + 1 + 6},
      {"marker", 34900, 0, 0, true, 2 + 2 + 2 + 5 + 6},
      {"flash", 34300, 3, 700, false, 5 + 2 + 2 + 5 + 6},
  };
  for (const auto& c : cases) {
    App app = meterApp(c.shown);
    app.meter.flashTicks = c.flashTicks;
    app.meter.flash = c.flash;
    app.meter.animating = c.animating;
    const std::string meter = ui::renderTokenMeter(app.meter);
    EXPECT_EQ(style::displayWidth(meter), c.width) << c.name;
    // The meter has to stay on one row; a width check alone need not notice a line break.
    EXPECT_EQ(meter.find('\n'), std::string::npos) << c.name;
  }
}

// Without a limit the meter shows what the day used, and a charge counts up.
TEST(TokenMeter, WithoutALimitItShowsTheDaysTokens) {
  struct Case {
    int64_t used;
    std::string shown;
  };
  // 950 is shown whole, while larger counts are given in thousands with one decimal that is left
  // out when it is zero: 12400 becomes 12.4k and 40000 becomes 40k.
  const Case cases[] = {{0, " ◆ 0 today "}, {950, " ◆ 950 today "}, {12400, " ◆ 12.4k today "},
                        {40000, " ◆ 40k today "}, {250000, " ◆ 250k today "}};
  for (const auto& c : cases) {
    // A limit of 0 means no limit. The rest must then be a huge number, not zero, or a caller
    // comparing against it would take the day as spent.
    TokenMeter meter = TokenMeter::ofDay(c.used, "2026-03-09", 0);
    EXPECT_EQ(style::stripAnsi(ui::renderTokenMeter(meter)), c.shown) << c.used;
    EXPECT_GT(meter.remaining(), 1000000000) << "never used up";
  }
  TokenMeter meter = TokenMeter::ofDay(40000, "2026-03-09", 0);
  // Without a limit there is no countdown to wait for, so the charge flashes at once. It has a
  // plus sign because the shown number grows: 40000 + 600 gives 40.6k.
  meter.charge(600);
  EXPECT_EQ(meter.used, 40600) << "no cap";
  EXPECT_FALSE(meter.animating);
  EXPECT_EQ(style::stripAnsi(ui::renderTokenMeter(meter)), "+600  ◆ 40.6k today ");
}

// A budget of its own shows as its own limit.
TEST(TokenMeter, ASetBudgetIsTheMetersLimit) {
  TokenMeter meter = TokenMeter::ofDay(1000, "2026-03-09", 100000);
  EXPECT_EQ(style::stripAnsi(ui::renderTokenMeter(meter)), " ◆ 99000 / 100k ");
  // Only 99000 are left, so a charge of 200000 fills the day to exactly 100000 and the rest is
  // zero, not negative.
  meter.charge(200000);
  EXPECT_EQ(meter.used, 100000);
  EXPECT_EQ(meter.remaining(), 0);
}

}  // namespace
