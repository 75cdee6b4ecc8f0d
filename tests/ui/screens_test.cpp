// Whole screens as pictures: each case draws one screen at a fixed size and
// compares it with its stored picture under tests/testdata/. A failing case
// prints the differing lines with escapes quoted; VELMAR_UPDATE_GOLDEN=1
// rewrites the pictures (review the change before committing it).
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <set>

#include "screen_test_util.h"
#include "style/style.h"
#include "support/golden.h"
#include "term/renderer.h"
#include "ui/chat.h"
#include "ui/home.h"

namespace {

using screentest::repeat;

// The picture of `view` on a `w` × `h` terminal, drawn by the real renderer.
// The screen a terminal of `profile` shows, and the rows as it takes them.
std::string picture(const std::string& view, int w, int h, style::Profile profile = {}) {
  // A new renderer for each picture, so no case depends on what was drawn before it.
  term::Renderer renderer(profile);
  renderer.resize(w, h);
  std::string_view rows = view;
  // One closing newline ends the last row rather than starting another, so it is dropped before
  // splitting. The renderer still gets the view as it was.
  if (!rows.empty() && rows.back() == '\n') rows.remove_suffix(1);
  // The renderer handles the profile by itself, while the rows listed beside the screen have to be
  // adapted here to the same profile.
  return testsupport::screenPicture(renderer.render(view),
                                    style::splitRows(style::adapt(rows, profile)), w, h);
}

// Sets tick and prismT to fixed values, so that a picture is drawn from the same state on each
// run.
App baseApp(Screen screen, int64_t w, int64_t h) {
  App app = screentest::screenApp(screen, w, h);
  app.tick = 3;
  app.prismT = 0.42;
  return app;
}

// The empty strings and the false fill fields that a tool message uses for its tool, output and
// success.
ChatMsg user(std::string text) {
  return ChatMsg{MsgKind::user, std::move(text), "", "", false, 0};
}
ChatMsg reply(std::string text, int64_t toks) {
  return ChatMsg{MsgKind::assistant, std::move(text), "", "", false, toks};
}

// A conversation with every kind of row: a bubble, a reply with thinking,
// markdown, short and long code, a tool run and a closing note.
void conversation(App& app) {
  // Positions matter: the reply with the thinking and code is message 1 and the tool run is
  // message 2. cardsOpen names its cards by these indexes, so a message inserted earlier would
  // leave its keys pointing at the wrong rows.
  app.msgs = {
      user("how do I list the files here?"),
      reply("<think>The user wants a listing.\nCheck the folder first.</think>"
            "## Listing files\n"
            "Use `bash ls -la` to see **all** files, *hidden* ones too; see "
            "[the manual](https://man7.org/ls) or ~~guess~~.\n"
            "- keep snake_case_name, 2*3*4 and src/*.cpp as typed\n"
            "1. first step\n"
            "2. second step\n"
            "```sh\nls -la\n```\n"
            "```py\nimport os\n\nfor name in os.listdir('.'):\n    print(name)\n\n"
            "print('done')\nprint('bye')\n```",
            120),
      ChatMsg{MsgKind::tool, "ls -la", "bash", "total 8\n-rw-r--r-- 1 me me 12 notes.txt", true, 0},
      reply("All _set_.", 8),
  };
}

void cardsOpen(App& app) {
  conversation(app);
  // The first number in a key is the message's index in app.msgs, so "think:1" and "code:1:2"
  // belong to the long reply and "tool:2" to the run after it.
  app.expanded = {{"think:1", true}, {"code:1:2", true}, {"tool:2", true}};
  app.selCard = 1;
}

// One picture to draw. The suite and name together identify the stored picture, so the pair must
// be unique: two cases sharing it would be compared with the same one. The last two fields have
// defaults, so only cases about colour modes or links give them.
struct Case {
  const char* suite;
  std::string name;
  Screen screen;
  int w, h;
  std::function<void(App&)> set;
  style::ColorMode mode = style::ColorMode::trueColor;
  bool hyperlinks = false;
};

// Fills both input lines, so that one setter serves home and chat cases alike. The query must
// match the typed text, because the panel is drawn from the query and the input box from the line.
void slashOpen(App& app) {
  app.slash.shown = true;
  app.inputs.home = app.inputs.chat = app.slash.query = "/";
}

// The home screen at the sizes people use, idle, with a line long enough to
// wrap and with the slash panel open.
std::vector<Case> homeSizes() {
  // A plain function pointer is enough, as the lambdas below capture nothing.
  struct State {
    const char* name;
    void (*set)(App&);
  };
  static const State states[] = {
      {"idle", [](App&) {}},
      {"long_line",
       [](App& a) {
         // Four times 33 characters plus 10 make 142, more than the widest window of 120, so the
         // line has to wrap at every size.
         a.inputs.home = repeat("please look at the failing build ", 4) + "and fix it";
       }},
      {"panel", slashOpen},
  };
  struct Size {
    int w, h;
  };
  std::vector<Case> out;
  for (const auto& s : states)
    for (const Size z :
         {Size{20, 8}, Size{30, 12}, Size{40, 15}, Size{60, 20}, Size{80, 24}, Size{120, 40}}) {
      // Three states at six sizes give 18 cases, named like "idle_20x8". The separate suite is
      // needed because "idle_80x24" is also a name in the "home" suite.
      out.push_back({"home_sizes",
                     std::string(s.name) + "_" + std::to_string(z.w) + "x" + std::to_string(z.h),
                     Screen::home, z.w, z.h, s.set});
    }
  return out;
}

const std::vector<Case>& cases() {
  // Built on the first call and then shared by the tests, which makes it safe for them to loop
  // over the returned reference.
  static const std::vector<Case> all = [] {
    std::vector<Case> v = {
        {"home", "idle_80x24", Screen::home, 80, 24, [](App&) {}},
        {"home", "idle_120x40", Screen::home, 120, 40, [](App&) {}},
        {"home", "typed_80x24", Screen::home, 80, 24,
         [](App& a) { a.inputs.home = "fix the build"; }},
        {"home", "slash_80x40", Screen::home, 80, 40, slashOpen},
        {"home", "idle_80x24_256", Screen::home, 80, 24, [](App&) {}, style::ColorMode::ansi256},
        {"chat", "cards_closed_100x40", Screen::chat, 100, 40, conversation},
        {"chat", "cards_open_100x40", Screen::chat, 100, 40, cardsOpen, style::ColorMode::trueColor,
         true},
        {"chat", "cards_open_100x40_256", Screen::chat, 100, 40, cardsOpen,
         style::ColorMode::ansi256},
        {"chat", "scrolled_80x24", Screen::chat, 80, 24,
         [](App& a) {
           cardsOpen(a);
           a.scroll = 6;
         }},
        {"chat", "confirmation_80x24", Screen::chat, 80, 24,
         [](App& a) {
           conversation(a);
           a.turn.ask(ConfirmRequest{{ToolCall{"bash", "rm -rf build", "", "", ""}}, "rm -rf build"});
         }},
        {"chat", "confirmation_scrolled_80x24", Screen::chat, 80, 24,
         [](App& a) {
           conversation(a);
           // One write, twenty echoes and a last command make 22 calls, too many for a box on a
           // 24-row screen.
           std::vector<ToolCall> calls{{"write", "", "", "notes.txt", "x"}};
           for (int i = 0; i < 20; ++i)
             calls.push_back({"bash", "echo step " + std::to_string(i) + " >> log.txt", "", "", ""});
           // The 120 spaces push "; echo tail" past the 80 columns, so the picture shows what
           // becomes of a command's far end.
           calls.push_back(
               {"bash", "rm -rf build" + std::string(120, ' ') + "; echo tail", "", "", ""});
           a.turn.ask(ConfirmRequest{calls, "rm -rf build"});
           // This reaches into the pending question, so it has to come after ask().
           a.turn.confirm()->top = 3;
         }},
        {"chat", "model_picker_80x24", Screen::chat, 80, 24,
         [](App& a) {
           conversation(a);
           a.pickers.open = Picker::model;
           a.pickers.sel = 1;
         }},
        {"chat", "effort_picker_80x24", Screen::chat, 80, 24,
         [](App& a) {
           conversation(a);
           a.pickers.open = Picker::effort;
           a.pickers.sel = 2;
         }},
        {"chat", "slash_80x24", Screen::chat, 80, 24,
         [](App& a) {
           conversation(a);
           slashOpen(a);
         }},
        {"chat", "narrow_40x15", Screen::chat, 40, 15, conversation},
        {"chat", "narrow_30x12", Screen::chat, 30, 12, conversation},
        {"chat", "slash_40x15", Screen::chat, 40, 15,
         [](App& a) {
           conversation(a);
           slashOpen(a);
         }},
        {"chat", "multiline_input_80x24", Screen::chat, 80, 24,
         [](App& a) {
           conversation(a);
           // Two real line breaks, then 120 characters that must wrap at 80 columns: both ways of
           // making a new row in one input.
           a.inputs.chat = "first line\nsecond line\n" + repeat("third ", 20);
         }},
    };
    for (auto& c : homeSizes()) v.push_back(std::move(c));
    return v;
  }();
  return all;
}

// The setter runs after baseApp, so a case can override any default. The view is taken after both,
// since it is drawn from the finished state.
std::string draw(const Case& c) {
  App app = baseApp(c.screen, c.w, c.h);
  c.set(app);
  const std::string view = c.screen == Screen::home ? ui::viewHome(app) : ui::viewChat(app);
  return picture(view, c.w, c.h, {c.mode, c.hyperlinks});
}

TEST(Screens, MatchTheirPictures) {
  for (const auto& c : cases()) {
    const std::string diff = testsupport::compareGolden(c.suite, c.name, draw(c));
    // A non-fatal failure, so one run reports every picture that differs.
    if (!diff.empty()) ADD_FAILURE() << c.suite << "/" << c.name << "\n" << diff;
  }
}

TEST(Screens, EveryRedDrawnStaysRedInTwoHundredFiftySixColours) {
  // Every colour the pictured screens draw, read from their 24-bit escapes.
  static const RE2 colourRe("[34]8;2;(\\d+);(\\d+);(\\d+)");
  std::set<uint32_t> colours;
  for (const auto& c : cases()) {
    App app = baseApp(c.screen, c.w, c.h);
    c.set(app);
    // Set after the case's own setter, so that the setter can't undo it.
    app.meter.flashTicks = 3;  // the flash colour too
    app.meter.flash = 120;
    const std::string view = c.screen == Screen::home ? ui::viewHome(app) : ui::viewChat(app);
    // Each match moves this piece forward over the text of view without copying it, so view must
    // outlive the loop.
    re2::StringPiece in(view);
    int r = 0, g = 0, b = 0;
    while (RE2::FindAndConsume(&in, colourRe, &r, &g, &b))
      colours.insert(static_cast<uint32_t>(r << 16 | g << 8 | b));
  }
  // The channel values of the 6×6×6 colour cube in the 256-colour palette.
  static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
  int reds = 0;
  for (uint32_t rgb : colours) {
    // Unpacks what was stored as r << 16 | g << 8 | b. With the threshold of 24, (42,0,0) counts
    // as a red, while a grey such as (17,17,17) is skipped.
    const int r = static_cast<int>(rgb >> 16), g = static_cast<int>(rgb >> 8 & 0xff),
              b = static_cast<int>(rgb & 0xff);
    // A red: the red channel leads, by enough to show.
    if (r - std::max(g, b) < 24) continue;
    ++reds;
    // The cube starts at palette index 16 and the greys at 232, which is 216 here. Index 196 gives
    // 180, so the digits are 5, 0, 0 and the colour is (255,0,0).
    const int i = style::nearest256(rgb) - 16;
    // Fatal, because 216 / 36 is 6, past the end of levels.
    ASSERT_LT(i, 216) << std::hex << rgb << " became a grey";
    const int mr = levels[i / 36], mg = levels[i / 6 % 6], mb = levels[i % 6];
    EXPECT_TRUE(mr > mg && mr > mb) << std::hex << rgb << " became " << mr << "," << mg << "," << mb;
  }
  // Without this the test would pass if the pattern stopped matching and no colour was checked.
  EXPECT_GT(reds, 50) << "the screens draw many reds";
}

TEST(Screens, OneCellChangedFails) {
  // A picture must catch the smallest change: one character, or one colour.
  App app = baseApp(Screen::home, 80, 24);
  const std::string good = picture(ui::viewHome(app), 80, 24);
  app.inputs.home = "x";
  EXPECT_NE(testsupport::pictureDiff(good, picture(ui::viewHome(app), 80, 24)), "");

  const std::string recoloured = [&] {
    // Starts from a new model, since app now has "x" typed and would differ from the good picture
    // by more than the colour.
    std::string v = ui::viewHome(baseApp(Screen::home, 80, 24));
    const size_t at = v.find("48;2;17;17;17");  // the input box background
    // 13 is the length of the text found, and only its first use is changed. If the background
    // colour is ever renamed in the theme, find() returns npos and replace() throws, so this
    // literal has to follow it.
    v.replace(at, 13, "48;2;17;17;18");
    return picture(v, 80, 24);
  }();
  const std::string diff = testsupport::pictureDiff(good, recoloured);
  EXPECT_NE(diff, "");
  EXPECT_NE(diff.find("\\e[48;2;17;17;18m"), std::string::npos) << "escapes are shown quoted";
}

// A backslash in the text is doubled, so a typed "\e" can't be confused with a quoted ESC. ESC has
// its short form; the bell and DEL come out as two hex digits.
TEST(Screens, ControlsAreQuoted) {
  EXPECT_EQ(testsupport::quoteControls("a\x1b[1mb\\c\x07\x7f"), "a\\e[1mb\\\\c\\x07\\x7f");
}

}  // namespace
