#include "ui/meter.h"

#include <gtest/gtest.h>

#include "style/style.h"
#include "ui/theme.h"

namespace {

// A meter at rest with `left` tokens left today, shown as they are.
App meterApp(int64_t left) {
  App app;
  app.tokUsed = 35000 - left;
  app.tokDisplay = left;
  app.tokTarget = left;
  return app;
}

TEST(TokenMeter, CountColourFollowsTheLowMark) {
  struct Case {
    const char* name;
    int64_t left;
    bool low;
  };
  const Case cases[] = {
      {"5000 left", 5000, true},  {"7000 left is the mark", 7000, true},
      {"7001 left", 7001, false}, {"none left", 0, true},
      {"full day", 35000, false},
  };
  const auto& p = ui::palette();
  for (const auto& c : cases) {
    const std::string meter = ui::renderTokenMeter(meterApp(c.left));
    const std::string count = std::to_string(c.left);
    const std::string want = (c.low ? p.meterLow : p.meterValue).render(count);
    const std::string other = (c.low ? p.meterValue : p.meterLow).render(count);
    EXPECT_NE(meter.find(want), std::string::npos) << c.name;
    EXPECT_EQ(meter.find(other), std::string::npos) << c.name;
  }
}

TEST(TokenMeter, LowColourFollowsTheRealCountNotTheShownOne) {
  // A charge has just brought the day to 6500 left while the meter still
  // counts down from 8000.
  App app = meterApp(8000);
  app.tokUsed = 35000 - 6500;
  app.tokTarget = 6500;
  app.tokAnimating = true;
  const std::string meter = ui::renderTokenMeter(app);
  EXPECT_NE(meter.find(ui::palette().meterLow.render("8000")), std::string::npos);
}

TEST(TokenMeter, BoxAloneAtRest) {
  const auto& p = ui::palette();
  const std::string meter = ui::renderTokenMeter(meterApp(35000));
  const std::string inner =
      p.meterFrame.render("◆ ") + p.meterValue.render("35000") + p.meterFrame.render(" / 35k");
  EXPECT_EQ(meter, style::Style().background("#240505").padding(0, 1).render(inner));
  EXPECT_EQ(style::stripAnsi(meter), " ◆ 35000 / 35k ");
}

TEST(TokenMeter, FlashShowsTheLastCharge) {
  App app = meterApp(34300);
  app.tokFlash = 700;
  app.tokFlashTicks = 33;
  const std::string meter = ui::renderTokenMeter(app);
  const std::string prefix = ui::palette().meterFlash.render("-700") + " ";
  EXPECT_EQ(meter.substr(0, prefix.size()), prefix);
  EXPECT_EQ(style::stripAnsi(meter), "-700  ◆ 34300 / 35k ");
}

TEST(TokenMeter, FallingMarkerWhileCountingDown) {
  App app = meterApp(34900);
  app.tokUsed = 700;
  app.tokTarget = 34300;
  app.tokFlash = 700;
  app.tokAnimating = true;
  const std::string meter = ui::renderTokenMeter(app);
  const std::string prefix = ui::palette().meterFlash.render("▼") + " ";
  EXPECT_EQ(meter.substr(0, prefix.size()), prefix);
  EXPECT_EQ(style::stripAnsi(meter), "▼  ◆ 34900 / 35k ");
}

TEST(TokenMeter, FlashWinsOverMarker) {
  App app = meterApp(0);
  app.tokFlash = 50000;
  app.tokFlashTicks = 1;
  app.tokAnimating = true;
  EXPECT_EQ(style::stripAnsi(ui::renderTokenMeter(app)), "-50000  ◆ 0 / 35k ");
}

TEST(TokenMeter, NegativeShownValueIsZero) {
  App app = meterApp(0);
  app.tokDisplay = -120;
  EXPECT_EQ(style::stripAnsi(ui::renderTokenMeter(app)), " ◆ 0 / 35k ");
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
  const Case cases[] = {
      {"five digits", 35000, 0, 0, false, 2 + 2 + 5 + 6},
      {"one digit", 0, 0, 0, false, 2 + 2 + 1 + 6},
      {"marker", 34900, 0, 0, true, 2 + 2 + 2 + 5 + 6},
      {"flash", 34300, 3, 700, false, 5 + 2 + 2 + 5 + 6},
  };
  for (const auto& c : cases) {
    App app = meterApp(c.shown);
    app.tokFlashTicks = c.flashTicks;
    app.tokFlash = c.flash;
    app.tokAnimating = c.animating;
    const std::string meter = ui::renderTokenMeter(app);
    EXPECT_EQ(style::displayWidth(meter), c.width) << c.name;
    EXPECT_EQ(meter.find('\n'), std::string::npos) << c.name;
  }
}

}  // namespace
