// The tiny demo program in a real pseudo-terminal: it takes the terminal
// over while it runs and, however it ends, gives it back exactly as found.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/pty_process.h"
#include "support/temp_home.h"
#include "support/vterm_screen.h"
#include "term/terminal.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PtyProcess;
using testsupport::VtermScreen;

const std::string demoPath = std::string(VELMAR_BINARY_DIR) + "/tea_demo";

// The demo asks for the alternate screen from Init, after the runtime set its
// own modes, so that undo comes first.
const std::string undoAll = std::string(term::seq::altScreenOff) +
                            std::string(term::seq::pasteOff) + std::string(term::seq::mouseOff) +
                            std::string(term::seq::cursorShow);

// Escape bytes made visible for failure messages.
std::string shown(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\x1b') {
      out += "\\e";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Caret form: a carriage return is 13, and 13 + 64 is 'M', so it shows as ^M. The unsigned
      // cast keeps UTF-8 bytes, negative where char is signed, out of this branch.
      out += "^" + std::string(1, static_cast<char>(c + 64));
    } else {
      out += c;
    }
  }
  return out;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Runs the demo in a pseudo-terminal with a throwaway home and mirrors its output in a headless
// screen. startDemo fills `before` and expectRestored compares against it, so the demo must have
// been started, and have ended, before expectRestored is called.
class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox.ok());
    ASSERT_TRUE(std::filesystem::exists(demoPath)) << demoPath;
  }

  // Starts the demo and waits for its first frame; records the terminal's
  // settings as the program found them.
  void startDemo(std::vector<std::string> extraArgs = {}) {
    testsupport::PtyOptions o;
    o.argv = {demoPath};
    for (auto& a : extraArgs) o.argv.push_back(a);
    o.env = {{"HOME", sandbox.home().string()}, {"TERM", "xterm-256color"}};
    o.cwd = sandbox.work().string();
    o.cols = 60;
    o.rows = 12;
    auto err = proc.start(o);
    ASSERT_FALSE(err.has_value()) << *err;
    before = proc.initialSettings();
    ASSERT_TRUE(testsupport::waitFor(proc, screen, [&] { return screen.contains("size: 60x12"); }))
        << screen.text();
  }

  // Checks the raw output's tail, the terminal's settings and the emulated screen. Even one byte
  // written after the undo sequence fails the first check.
  void expectRestored() {
    const std::string& out = proc.output();
    ASSERT_GE(out.size(), undoAll.size());
    EXPECT_EQ(out.substr(out.size() - undoAll.size()), undoAll) << "the last bytes undo every mode";
    termios after{};
    ASSERT_EQ(tcgetattr(proc.masterFd(), &after), 0);
    EXPECT_TRUE(sameSettings(before, after)) << "terminal settings as found";
    // The screen learns of mode changes only by being fed, so output still unread goes in before
    // its flags are checked.
    screen.feed(proc.read(std::chrono::milliseconds(0)));
    EXPECT_FALSE(screen.altScreen())
        << "output ends: " << shown(out.substr(out.size() > 300 ? out.size() - 300 : 0));
    EXPECT_TRUE(screen.cursorVisible());
  }

  testsupport::TempHome sandbox{"tea-demo"};
  PtyProcess proc;
  // Rows come first here, and the size must agree with o.rows and o.cols in startDemo, or the
  // emulated screen would not match the frame drawn.
  VtermScreen screen{12, 60};
  termios before{};
};

TEST_F(DemoTest, TakesOverTheTerminalAndGivesItBackOnCtrlC) {
  startDemo();
  EXPECT_TRUE(screen.altScreen());
  EXPECT_FALSE(screen.cursorVisible());
  const std::string& out = proc.output();
  for (auto mode :
       {term::seq::altScreenOn, term::seq::cursorHide, term::seq::mouseOn, term::seq::pasteOn})
    EXPECT_NE(out.find(mode), std::string::npos) << "mode not switched on";
  EXPECT_NE(out.find("\x1b[?2026h"), std::string::npos) << "frames use synchronized output";
  termios raw{};
  ASSERT_EQ(tcgetattr(proc.masterFd(), &raw), 0);
  // With ISIG off, ctrl+c reaches the demo as the byte 0x03 instead of raising SIGINT; the end of
  // this test relies on that.
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u) << "raw mode while running";

  // The frame is as tall as the window; its last row is cut to the width.
  EXPECT_EQ(screen.row(11), "bottom " + std::string(53, '='));

  ASSERT_TRUE(proc.write("x"));
  ASSERT_TRUE(testsupport::waitFor(proc, screen, [&] { return screen.contains("last key: x"); }))
      << screen.text();
  // In this xterm form the modifier is 1 plus its bits: 5 is 1 + 4, ctrl, and A is up.
  ASSERT_TRUE(proc.write("\x1b[1;5A"));
  ASSERT_TRUE(testsupport::waitFor(proc, screen, [&] {
    return screen.contains("last key: ctrl+up");
  })) << screen.text();
  // SGR mouse positions count from 1 and the demo's from 0, so column 7, row 3 shows as 6,2.
  // Button 0 is the left one and the final M a press.
  ASSERT_TRUE(proc.write("\x1b[<0;7;3M"));
  ASSERT_TRUE(testsupport::waitFor(proc, screen, [&] {
    return screen.contains("mouse: left press 6,2");
  })) << screen.text();

  // Both sides change size before more output is fed, and they take their arguments in opposite
  // order: columns first here, rows first for the screen.
  proc.resize(70, 15);
  screen.resize(15, 70);
  ASSERT_TRUE(testsupport::waitFor(proc, screen, [&] { return screen.contains("size: 70x15"); }))
      << screen.text();
  EXPECT_EQ(screen.row(14), "bottom " + std::string(63, '='));

  ASSERT_TRUE(proc.write("\x03"));
  auto st = proc.waitExit(5s);
  ASSERT_TRUE(st.has_value()) << "demo did not exit";
  EXPECT_TRUE(st->exited);
  EXPECT_EQ(st->code, 0);
  expectRestored();
}

// The demo must still die of the signal it was sent, not exit with a code, so whoever waits for it
// sees the real cause.
TEST_F(DemoTest, EndingSignalsRestoreTheTerminal) {
  struct Case {
    const char* name;
    int sig;
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP},
                        Case{"SIGQUIT", SIGQUIT}}) {
    SCOPED_TRACE(c.name);
    proc = PtyProcess();
    // ESC c is a full reset. The literal is split because the c, being a hex digit, would
    // otherwise be read as part of the \x1b escape.
    screen.feed(
        "\x1b"
        "c");  // a fresh screen for each run
    startDemo();
    // An answered key shows that the demo is reading input before the signal comes.
    ASSERT_TRUE(proc.write("k"));
    ASSERT_TRUE(testsupport::waitFor(proc, screen, [&] { return screen.contains("last key: k"); }));
    ASSERT_TRUE(proc.signal(c.sig));
    auto st = proc.waitExit(5s);
    ASSERT_TRUE(st.has_value()) << "demo did not exit";
    EXPECT_TRUE(st->signaled);
    EXPECT_EQ(st->signal, c.sig);
    expectRestored();
  }
}

TEST_F(DemoTest, CrashesRestoreTheTerminal) {
  struct Case {
    const char* name;
    const char* key;
    int sig;
  };
  for (const Case& c : {Case{"abort", "a", SIGABRT}, Case{"segfault", "s", SIGSEGV}}) {
    SCOPED_TRACE(c.name);
    proc = PtyProcess();
    screen.feed(
        "\x1b"
        "c");
    startDemo({"--crash"});
    ASSERT_TRUE(proc.write(c.key));
    auto st = proc.waitExit(5s);
    ASSERT_TRUE(st.has_value()) << "demo did not exit";
    EXPECT_TRUE(st->signaled);
    EXPECT_EQ(st->signal, c.sig);
    expectRestored();
  }
}

TEST_F(DemoTest, WithoutATerminalItSaysSoAndExitsWithOne) {
  testsupport::PtyOptions o;
  // sh takes the argument after the command string as $0, here the demo's path. Just stdin is
  // redirected, so the message still reaches the pseudo-terminal, and exec makes the exit status
  // the demo's own.
  o.argv = {"/bin/sh", "-c", "exec \"$0\" </dev/null", demoPath};
  o.env = {{"HOME", sandbox.home().string()}};
  ASSERT_FALSE(proc.start(o).has_value());
  auto st = proc.waitExit(5s);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->exited);
  EXPECT_EQ(st->code, 1);
  EXPECT_NE(proc.output().find("could not open a terminal: "), std::string::npos) << proc.output();
  EXPECT_EQ(proc.output().find("\x1b[?1049h"), std::string::npos) << "no mode was switched on";
}

}  // namespace

namespace {

// The headless screen itself, on bytes fed by hand.
TEST(VtermScreen, ReadsTextColoursAndModes) {
  VtermScreen s(4, 20);
  // The first sequence sets foreground, background and bold (the last 1) for X, and 0 resets them.
  // The three bytes after the space are one character two columns wide, so it fills columns 2 and
  // 3 and the "!" lands on 4.
  s.feed("plain\r\n\x1b[38;2;255;0;128;48;2;1;2;3;1mX\x1b[0m \xe4\xb8\xad!");
  EXPECT_EQ(s.row(0), "plain");
  EXPECT_EQ(s.row(1), "X \xe4\xb8\xad!");
  EXPECT_EQ(s.text(), "plain\nX \xe4\xb8\xad!\n\n");
  EXPECT_EQ(s.findRow("\xe4\xb8\xad"), 1);
  EXPECT_EQ(s.findRow("absent"), -1);

  auto x = s.cell(1, 0);
  EXPECT_EQ(x.text, "X");
  ASSERT_TRUE(x.fg.has_value());
  EXPECT_EQ(*x.fg, (testsupport::Rgb{255, 0, 128}));
  ASSERT_TRUE(x.bg.has_value());
  EXPECT_EQ(*x.bg, (testsupport::Rgb{1, 2, 3}));
  EXPECT_TRUE(x.bold);
  auto plain = s.cell(0, 0);
  EXPECT_FALSE(plain.fg.has_value());
  EXPECT_FALSE(plain.bg.has_value());
  EXPECT_EQ(s.cell(1, 2).width, 2);

  EXPECT_TRUE(s.cursorVisible());
  EXPECT_FALSE(s.altScreen());
  // The last sequence moves the cursor to row 3, column 5, counted from 1, hence 2 and 4 below.
  s.feed("\x1b[?1049h\x1b[?25l\x1b[3;5H");
  EXPECT_TRUE(s.altScreen());
  EXPECT_FALSE(s.cursorVisible());
  EXPECT_EQ(s.cursorRow(), 2);
  EXPECT_EQ(s.cursorCol(), 4);
  EXPECT_EQ(s.row(0), "") << "the alternate screen starts empty";
  s.feed("\x1b[?1049l\x1b[?25h");
  EXPECT_FALSE(s.altScreen());
  EXPECT_EQ(s.row(0), "plain") << "the main screen is back";
}

}  // namespace
