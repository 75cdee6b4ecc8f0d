// Terminal modes and signals on a real pseudo-terminal pair.
#include "term/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "support/pty_process.h"
#include "term/signals.h"

namespace {

// Collects what has arrived until the descriptor stays quiet for 50 ms. An empty result therefore
// means that nothing was written in that time, which the tests use to show silence.
std::string readAll(int fd) {
  std::string out;
  char buf[1024];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file and a read error both end the loop, and what was read before is still returned.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Compares flags and control characters one by one; line speeds are left out.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The terminal under test runs on the slave side, and the tests read what it wrote from the master
// side.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Width comes first, then height. The size test expects these same numbers back.
    auto p = testsupport::openPtyPair(33, 11);
    ASSERT_TRUE(p.has_value());
    pair = *p;
    // Taken before any Terminal opens the slave, so it is the state that a restore has to bring
    // back.
    ASSERT_EQ(tcgetattr(pair.slave, &before), 0);
  }
  // Runs after the test body's locals are gone, so a Terminal's destructor still finds the slave
  // open.
  void TearDown() override { pair.close(); }

  testsupport::PtyPair pair;
  termios before{};
};

TEST_F(TerminalTest, ModesGoOnInOrderAndComeOffInReverse) {
  // Declared outside the block because they are checked after the destructor has run as well.
  std::string on, off;
  {
    term::Terminal t(pair.slave, pair.slave);
    // open() returns an error text, so an empty optional means success.
    ASSERT_FALSE(t.open().has_value());
    termios raw{};
    tcgetattr(pair.slave, &raw);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    // With output processing off, a line feed is not turned into a carriage return and line feed
    // on its way out.
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);

    t.enterAltScreen();
    t.hideCursor();
    t.enableMouse();
    t.enableBracketedPaste();
    // Asking again changes nothing.
    t.enterAltScreen();
    t.enableMouse();
    EXPECT_TRUE(t.inAltScreen());
    on = readAll(pair.master);
    t.restore();
    off = readAll(pair.master);
    EXPECT_FALSE(t.inAltScreen());
    t.restore();  // twice is harmless
    EXPECT_EQ(readAll(pair.master), "");
  }
  // Each sequence appears once although two modes were asked for twice, and entering the alternate
  // screen also homes the cursor and clears.
  EXPECT_EQ(on, std::string(term::seq::altScreenOn) + "\x1b[H\x1b[2J" +
                    std::string(term::seq::cursorHide) + std::string(term::seq::mouseOn) +
                    std::string(term::seq::pasteOn));
  // Undone last to first: the alternate screen was entered first and is left last.
  EXPECT_EQ(off, std::string(term::seq::pasteOff) + std::string(term::seq::mouseOff) +
                     std::string(term::seq::cursorShow) + std::string(term::seq::altScreenOff));
  termios after{};
  tcgetattr(pair.slave, &after);
  EXPECT_TRUE(sameSettings(before, after));
}

TEST_F(TerminalTest, DestructorRestores) {
  {
    term::Terminal t(pair.slave, pair.slave);
    ASSERT_FALSE(t.open().has_value());
    t.hideCursor();
    // Drains the hide sequence, so the read after the block sees only what the destructor wrote.
    readAll(pair.master);
  }
  // Only the cursor was changed, so only the cursor is put back; no other mode is switched off.
  EXPECT_EQ(readAll(pair.master), std::string(term::seq::cursorShow));
  termios after{};
  tcgetattr(pair.slave, &after);
  EXPECT_TRUE(sameSettings(before, after));
}

TEST_F(TerminalTest, SizeComesFromTheTerminal) {
  term::Terminal t(pair.slave, pair.slave);
  auto s = t.size();
  EXPECT_EQ(s.width, 33);
  EXPECT_EQ(s.height, 11);
}

TEST(Terminal, NotATerminal) {
  // A pipe has valid descriptors but no terminal settings, so open() has to fail with a message.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  term::Terminal t(fds[0], fds[1]);
  auto err = t.open();
  ASSERT_TRUE(err.has_value());
  // rfind from position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(err->rfind("could not open a terminal: ", 0), 0u) << *err;
  t.restore();
  close(fds[0]);
  close(fds[1]);
}

TEST(SignalWatch, ResizeWakesTheLoopAndHandlersComeOffAgain) {
  struct sigaction before {};
  sigaction(SIGWINCH, nullptr, &before);
  {
    term::SignalWatch w;
    ASSERT_TRUE(w.install());
    term::SignalWatch second;
    // Refused while the first watch is still installed.
    EXPECT_FALSE(second.install()) << "one watch per process";

    EXPECT_FALSE(w.take().resized);
    // raise() returns only after the handler has run on this thread, so the descriptor should
    // already be readable; the 5 seconds merely bound a failure.
    raise(SIGWINCH);
    pollfd p{w.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    auto got = w.take();
    EXPECT_TRUE(got.resized);
    EXPECT_EQ(got.terminate, 0);
    // take() hands the event over and clears it, so one signal is not reported twice.
    EXPECT_FALSE(w.take().resized) << "taken once";
  }
  struct sigaction after {};
  sigaction(SIGWINCH, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // A new watch can be installed once the first is gone.
  term::SignalWatch again;
  EXPECT_TRUE(again.install());
}

// The handler may run on any thread of the process; what it records must
// reach the thread that installed the watch (the thread sanitizer checks the
// handover).
TEST(SignalWatch, SignalOnAnotherThreadReachesTheWatch) {
  term::SignalWatch w;
  ASSERT_TRUE(w.install());
  // The thread signals itself, so the handler runs there, and join() makes sure it has finished
  // before the poll.
  std::thread other([] { pthread_kill(pthread_self(), SIGWINCH); });
  other.join();
  pollfd p{w.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_TRUE(w.take().resized);
}

TEST(SignalWatch, IgnoredSignalsStayIgnored) {
  // Must come before install(), which has to find the signal already ignored, as it is for a
  // program started under nohup.
  auto old = signal(SIGHUP, SIG_IGN);
  {
    term::SignalWatch w;
    ASSERT_TRUE(w.install());
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
  // Put back after the watch is gone, so later tests in this process see the old disposition.
  signal(SIGHUP, old);
}

}  // namespace
