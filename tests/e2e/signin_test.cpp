// Signing in on the plain console, and what happens when there is no
// terminal to draw on.
#include <fcntl.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

// Against the built-in service, whose key format the sign-in checks; it
// sends nothing, so no service is needed.
class SignIn : public Session {
 protected:
  void start(int cols = 80, int rows = 24) {
    auto o = options(cols, rows);
    useBuiltinService(o);
    startWith(o);
  }
};

TEST_F(SignIn, FirstStartAsksForAKeyThenOpensAndTheSecondStartAsksNothing) {
  start();
  ASSERT_TRUE(waitText("api key  >")) << screenText();
  EXPECT_TRUE(screen->contains("VELMAR  Terminal Coding Agent")) << screenText();
  EXPECT_TRUE(screen->contains("velmar.dev \xc2\xb7 quinto")) << screenText();
  EXPECT_TRUE(screen->contains("Paste your API key \xe2\x80\x94 create one at https://velmar.dev/api"))
      << screenText();
  EXPECT_TRUE(screen->contains("Stored in ~/.velmar/config.json on this machine only."));
  EXPECT_FALSE(screen->altScreen());

  send("sk-not-our-key-0123456789abcdef");
  ASSERT_TRUE(waitText("that is not a Velmar key \xe2\x80\x94 they start with vk-velmar-"))
      << screenText();
  EXPECT_FALSE(fs::exists(dataFile("config.json"))) << "nothing is saved for a wrong key";
  EXPECT_FALSE(screen->contains("sk-not-our-key")) << "typed keys are not echoed";

  send(validKey);
  ASSERT_TRUE(waitUntil([&] { return screen->altScreen(); })) << screenText();
  EXPECT_NE(proc.output().find("key saved \xc2\xb7 " + maskedKey), std::string::npos)
      << shown(proc.output());
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  EXPECT_EQ(proc.output().find(validKey), std::string::npos) << "the key was echoed";

  EXPECT_EQ(modeOf(dataDir()), 0700u);
  EXPECT_EQ(modeOf(dataFile("config.json")), 0600u);
  EXPECT_EQ(readFile(dataFile("config.json")), R"({"auth":{"email":"","key":")" + validKey + R"("}})");

  type(key::ctrlC);
  expectExitAndRestored();

  // The saved key opens the interface at once: the very first bytes are the
  // terminal's setup, no banner, no prompt.
  start();
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  const std::string& out = proc.output();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], '\x1b') << shown(out.substr(0, 80));
  EXPECT_EQ(out.find("api key"), std::string::npos);
  EXPECT_EQ(out.find("VELMAR  "), std::string::npos);
  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(SignIn, EndOfInputAtThePromptOpensAsGuestWithoutAKey) {
  start();
  ASSERT_TRUE(waitText("api key  >")) << screenText();
  type("\x04");  // end of input on an empty line
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  EXPECT_FALSE(fs::exists(dataFile("config.json"))) << "nothing is stored for a guest";

  send("/keys");
  ASSERT_TRUE(waitText("no token \xe2\x80\x94 run the login flow to provision one")) << screenText();
  type(key::ctrlC);
  expectExitAndRestored();
}

// Without colours the prompt keeps its bold and faint text and drops its
// red, grey and green.
TEST_F(SignIn, NoColourMeansNoneAtThePromptToo) {
  auto o = options(80, 24);
  o.env["NO_COLOR"] = "1";
  std::erase(o.unsetEnv, "NO_COLOR");
  useBuiltinService(o);
  startWith(o);
  ASSERT_TRUE(waitText("api key  >")) << screenText();
  send("sk-not-our-key-0123456789abcdef");
  ASSERT_TRUE(waitText("that is not a Velmar key")) << screenText();
  const std::string& out = proc.output();
  for (const char* colour : {"31m", "31;", "37m", "32m"})
    EXPECT_EQ(out.find(colour), std::string::npos) << colour << " in " << shown(out);
  EXPECT_NE(out.find("\x1b[1m\r\n  VELMAR  "), std::string::npos) << shown(out);
  EXPECT_TRUE(screen->cell(screen->findRow("VELMAR"), 2).bold) << screenText();
  type(key::ctrlC);
  expectExitAndRestored(true, SIGINT);
}

// The echo is off only while the key is typed: a ctrl+c at the prompt ends
// the program with the terminal's settings as they were.
TEST_F(SignIn, CtrlCAtThePromptGivesTheEchoBack) {
  start();
  ASSERT_TRUE(waitText("api key  >")) << screenText();
  termios during{};
  ASSERT_EQ(tcgetattr(proc.masterFd(), &during), 0);
  EXPECT_EQ(during.c_lflag & ECHO, 0u) << "the key would be echoed";
  type("vk-vel");
  type(key::ctrlC);
  expectExitAndRestored(true, SIGINT);
  EXPECT_FALSE(screen->contains("vk-vel"));
}

// Every signal that ends the program at the prompt gives the echo back
// first, not only ctrl+c, SIGTERM, SIGHUP and SIGQUIT: a shell left without
// echo would hide what is typed next.
TEST_F(SignIn, EveryEndingSignalAtThePromptGivesTheEchoBack) {
  const struct {
    const char* name;
    int sig;
  } cases[] = {{"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},     {"SIGALRM", SIGALRM},
               {"SIGXCPU", SIGXCPU}, {"SIGPWR", SIGPWR},       {"SIGIO", SIGIO},
               {"SIGSTKFLT", SIGSTKFLT}, {"SIGRTMIN", SIGRTMIN}, {"SIGRTMAX", SIGRTMAX},
               {"SIGABRT", SIGABRT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ASSERT_TRUE(waitText("api key  >")) << screenText();
    termios during{};
    ASSERT_EQ(tcgetattr(proc.masterFd(), &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    ASSERT_TRUE(proc.signal(c.sig));
    expectExitAndRestored(true, c.sig);
    if (HasFatalFailure()) return;
  }
}

// Without a terminal on standard input the interface cannot run: the reason
// goes to standard error, the status is 1 and the terminal gets not a byte.
TEST_F(SignIn, WithoutATerminalOnInputItSaysWhyAndLeavesTheTerminalAlone) {
  saveKey();
  const fs::path errFile = root / "stderr.txt";
  auto o = options(80, 24);
  o.argv = {"/bin/sh", "-c", "exec \"$0\" </dev/null 2>\"$1\"", velmarPath, errFile.string()};
  startWith(o);
  auto st = proc.waitExit(10s);
  ASSERT_TRUE(st.has_value()) << "the program did not exit";
  EXPECT_TRUE(st->exited);
  EXPECT_EQ(st->code, 1);
  const std::string err = readFile(errFile);
  ASSERT_FALSE(err.empty());
  EXPECT_NE(err.find("terminal"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << shown(err);
  EXPECT_EQ(proc.output(), "") << shown(proc.output());
  termios after{};
  ASSERT_EQ(tcgetattr(proc.masterFd(), &after), 0);
  EXPECT_TRUE(sameSettings(before, after));
}

}  // namespace
}  // namespace e2e
