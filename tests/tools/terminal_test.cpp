// A tool command cannot reach the user's terminal: run from a process that
// has a controlling terminal (a real pseudo-terminal), it cannot open
// /dev/tty, write to the screen through it, or push keys into its input,
// while the same attack run directly (the control) can.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/pty_process.h"
#include "tools_env.h"

namespace {

using namespace std::chrono_literals;

const std::string probePath = std::string(VELMAR_BINARY_DIR) + "/tty_probe";

TEST(TerminalIsolation, AToolCommandCannotReachTheTerminal) {
  ASSERT_TRUE(std::filesystem::exists(probePath)) << "build the tty_probe target first";
  testsupport::PtyProcess proc;
  testsupport::PtyOptions o;
  o.argv = {probePath};
  ASSERT_FALSE(proc.start(o).has_value());
  const auto st = proc.waitExit(30s);
  ASSERT_TRUE(st.has_value()) << proc.output();
  ASSERT_TRUE(st->exited && st->code == 0) << proc.output();
  const std::string all = proc.output();
  const size_t split = all.find("tool said:");
  ASSERT_NE(split, std::string::npos) << all;
  const std::string control = all.substr(0, split), out = all.substr(split);

  // The control: the probe itself has the terminal, and the attack works
  // when it is run directly.
  EXPECT_NE(control.find("host /dev/tty: ok"), std::string::npos) << control;
  EXPECT_NE(control.find("\x1b]0;CONTROL\x07"), std::string::npos) << control;
  // Kernels that refuse TIOCSTI to everyone make the push fail either way.
  if (readFile("/proc/sys/dev/tty/legacy_tiocsti").starts_with("1")) {
    EXPECT_NE(control.find("control pushed: 4"), std::string::npos) << control;
  }

  // Through the runner: no /dev/tty, nothing on the screen, no key pushed.
  EXPECT_NE(out.find("open /dev/tty: No such device or address"), std::string::npos) << out;
  EXPECT_NE(out.find("/dev/tty: No such device or address\r\ntool ok: 0"), std::string::npos)
      << out;
  for (const char* fd : {"0", "1", "2"}) {
    EXPECT_EQ(out.find(std::string("TIOCSTI on ") + fd + ": ok"), std::string::npos) << out;
  }
  EXPECT_EQ(out.find("\x1b]0;TOOL"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b]0;SHELL"), std::string::npos) << out;
  EXPECT_NE(out.find("tool pushed: 0"), std::string::npos) << out;
}

}  // namespace
