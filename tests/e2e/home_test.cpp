// The home screen as a new user first sees it, at a roomy and a small size.
#include "e2e_harness.h"

namespace e2e {
namespace {

class Home : public Session {};

const std::string placeholder = "\xe2\x96\x8c Type anything... or / for commands";
const std::string tagline = "Terminal AI Coding Agent";
const std::string statusRow =
    "  Build \xc2\xb7 velmar-x1 \xc2\xb7 effort medium  \xc2\xb7  VELMAR";
const std::string hints = "enter send  \xc2\xb7  / commands  \xc2\xb7  esc quit";

TEST_F(Home, At80x24EveryPartIsInItsPlace) {
  startSignedIn(80, 24);
  // The whole frame: meter at the top right, hints on the last row.
  ASSERT_TRUE(waitUntil([&] {
    return screen->row(0).ends_with("\xe2\x97\x86 35000 / 35k") && screen->row(23).find(hints) != std::string::npos;
  })) << screenText();
  // The meter ends three cells from the right edge (plus its padding cell).
  EXPECT_EQ(screen->row(0), std::string(63, ' ') + "\xe2\x97\x86 35000 / 35k");
  EXPECT_EQ(screen->cell(0, 76).bg, (testsupport::Rgb{0x24, 0x05, 0x05})) << "meter box background";
  EXPECT_EQ(screen->row(1), "");

  // The large brand art: six rows of blocks with a box-drawn shadow, each
  // cell coloured by the sheen (never the default colour).
  for (int r = 2; r <= 7; ++r) EXPECT_NE(screen->row(r), "") << "art row " << r << "\n" << screenText();
  EXPECT_NE(screen->row(2).find("\xe2\x96\x88"), std::string::npos) << "blocks";
  EXPECT_NE(screen->row(2).find("\xe2\x95\x97"), std::string::npos) << "shadow ╗";
  const int artCol = static_cast<int>(screen->row(2).find_first_not_of(' '));
  EXPECT_TRUE(screen->cell(2, artCol).fg.has_value());
  EXPECT_TRUE(screen->cell(2, artCol).bold);
  EXPECT_EQ(screen->row(8), "");

  // The five-row diamond, centred.
  EXPECT_EQ(screen->row(9), std::string(39, ' ') + "\xe2\x96\x88");
  EXPECT_EQ(screen->row(11), std::string(37, ' ') + "\xe2\x96\x93\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x93");
  EXPECT_EQ(screen->row(13), std::string(39, ' ') + "\xe2\x96\x88");

  EXPECT_EQ(screen->row(15), std::string(28, ' ') + tagline);
  // The input box: 72 cells of #111111, four cells in from each edge.
  EXPECT_EQ(screen->row(18).substr(0, 6 + placeholder.size()), "      " + placeholder);
  for (int r : {17, 18, 19}) {
    EXPECT_FALSE(screen->cell(r, 3).bg.has_value()) << "row " << r;
    EXPECT_EQ(screen->cell(r, 4).bg, (testsupport::Rgb{0x11, 0x11, 0x11})) << "row " << r;
    EXPECT_EQ(screen->cell(r, 75).bg, (testsupport::Rgb{0x11, 0x11, 0x11})) << "row " << r;
    EXPECT_FALSE(screen->cell(r, 76).bg.has_value()) << "row " << r;
  }
  EXPECT_EQ(screen->row(21), statusRow);
  EXPECT_EQ(screen->row(23), std::string(21, ' ') + hints);

  // The cursor cell blinks after the placeholder.
  ASSERT_TRUE(waitText(placeholder + "\xe2\x96\x8f")) << screenText();
  ASSERT_TRUE(waitUntil([&] { return screen->row(18).ends_with("commands"); })) << screenText();

  // "/" opens the command panel above the input box.
  type("/");
  ASSERT_TRUE(waitText("  commands")) << screenText();
  ASSERT_TRUE(waitText("  /help       show all commands")) << screenText();
  EXPECT_TRUE(screen->contains("  /run <cmd>  run shell command directly"));
  EXPECT_TRUE(screen->contains("  /keys       key status"));
  EXPECT_FALSE(screen->contains("/exit")) << "the panel lists ten commands at most";
  EXPECT_TRUE(screen->contains("\xe2\x96\x8c /"));
  EXPECT_EQ(screen->row(23), std::string(21, ' ') + hints) << "the bottom stays in place";
  // Typing on narrows the list.
  type("re");
  ASSERT_TRUE(waitGone("/help")) << screenText();
  EXPECT_TRUE(screen->contains("  /reset      reset context"));
  EXPECT_TRUE(screen->contains("  /retry      re-run last question"));
  EXPECT_FALSE(screen->contains("/run <cmd>"));
  // Deleting the line closes it again.
  type(key::backspace);
  type(key::backspace);
  type(key::backspace);
  ASSERT_TRUE(waitGone("  commands")) << screenText();
  ASSERT_TRUE(waitText("Type anything")) << screenText();
  EXPECT_TRUE(waitUntil([&] { return screen->row(0).ends_with("35k"); })) << screenText();

  type(key::esc);
  expectExitAndRestored();
}

TEST_F(Home, At40x15TheInputAndItsSurroundingsStayInView) {
  startSignedIn(40, 15);
  // Too short for the whole home view: the diamond makes room, and the
  // meter, the small art, the input box and the rows below it all show.
  ASSERT_TRUE(waitUntil([&] { return screen->row(14) == " " + hints; })) << screenText();
  EXPECT_EQ(screen->row(0), std::string(23, ' ') + "\xe2\x97\x86 35000 / 35k");
  EXPECT_EQ(screen->row(13), "  Build \xc2\xb7 velmar-x1 \xc2\xb7 effort medium")
      << "the brand at the end of the status row does not fit";
  for (int r = 2; r <= 4; ++r) EXPECT_NE(screen->row(r), "") << "small art row " << r;
  EXPECT_FALSE(screen->contains("\xe2\x96\x93")) << "no diamond\n" << screenText();
  const int box = screen->findRow("\xe2\x96\x8c Type anything... or /");
  ASSERT_GT(box, 0) << screenText();
  EXPECT_EQ(screen->row(box + 1), "      commands") << "the placeholder wraps inside the box";
  EXPECT_EQ(screen->row(box - 3), "        " + tagline);

  // A taller window of the same width shows the small art and the meter.
  resize(40, 24);
  ASSERT_TRUE(waitUntil([&] { return screen->row(0).ends_with("\xe2\x97\x86 35000 / 35k"); }))
      << screenText();
  EXPECT_EQ(screen->row(0), std::string(23, ' ') + "\xe2\x97\x86 35000 / 35k");
  for (int r = 2; r <= 4; ++r) {
    const std::string row = screen->row(r);
    EXPECT_NE(row, "") << "small art row " << r << "\n" << screenText();
    EXPECT_EQ(row.find("\xe2\x95\x97"), std::string::npos) << "the small art has no shadow";
  }
  EXPECT_EQ(screen->row(5), "");

  type("/");
  ASSERT_TRUE(waitText("  /help       show all commands")) << screenText();
  EXPECT_TRUE(screen->contains("\xe2\x96\x8c /"));
  type(key::ctrlC);
  expectExitAndRestored();
}

// Whether the program wrote `seq` at all.
bool wrote(const testsupport::PtyProcess& proc, std::string_view seq) {
  return proc.output().find(seq) != std::string::npos;
}

TEST_F(Home, ColoursFollowWhatTheTerminalShows) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
  };
  const Case cases[] = {
      {"24-bit", {{"COLORTERM", "truecolor"}}, {}},
      {"256 colours", {}, {"COLORTERM"}},
      {"no colour", {{"NO_COLOR", "1"}}, {}},
  };
  saveKey();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options(80, 24);
    for (const auto& [name, value] : c.env) {
      o.env[name] = value;
      std::erase(o.unsetEnv, name);
    }
    for (const auto& name : c.unset) {
      o.env.erase(name);
      o.unsetEnv.push_back(name);
    }
    startWith(o);
    ASSERT_TRUE(waitText(tagline)) << screenText();
    ASSERT_TRUE(waitUntil([&] { return screen->row(23).find(hints) != std::string::npos; }));
    // The art's sheen is drawn whatever the terminal shows, in what it shows.
    const int artCol = static_cast<int>(screen->row(2).find_first_not_of(' '));
    EXPECT_TRUE(screen->cell(2, artCol).bold);
    const std::string_view name = c.name;
    EXPECT_EQ(wrote(proc, "38;2;"), name == "24-bit");
    EXPECT_EQ(wrote(proc, "38;5;"), name == "256 colours");
    EXPECT_EQ(screen->cell(2, artCol).fg.has_value(), name != "no colour");
    EXPECT_EQ(screen->cell(18, 4).bg.has_value(), name != "no colour") << "the input box";
    type(key::ctrlC);
    expectExitAndRestored();
  }
}

}  // namespace
}  // namespace e2e
