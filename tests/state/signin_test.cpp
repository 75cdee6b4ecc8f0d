// The console sign-in driven as a real process: the probe program runs it
// with standard input and output on pipes and HOME in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "state_env.h"

// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace {

const std::string probePath = std::string(VELMAR_BINARY_DIR) + "/signin_probe";
const std::string key = "vk-velmar-abcdefghijklmnopqrst";
// The mask keeps the prefix and the last four characters, with U+2026 between them.
const std::string keyMasked = "vk-velmar-\xe2\x80\xa6qrst";

// These strings are built when the program starts, in the order they are written, so prompt and
// hint below may use them only because they come later in the same file.
const std::string boldRed = "\x1b[1;31m", dimGrey = "\x1b[2;37m", green = "\x1b[32m", reset = "\x1b[0m";

// The expected screen byte for byte, starting with the codes that clear the terminal and move the
// cursor to the top left. Tests append prompts, hints and results to it in the order they should
// appear.
std::string banner(const std::string& host = "velmar.dev", const std::string& keyPage = "https://velmar.dev/api") {
  return "\x1b[2J\x1b[H" + boldRed + "\n  VELMAR  " + reset + dimGrey + "Terminal Coding Agent" + reset + "\n" +
         dimGrey + "  " + host + " \xc2\xb7 quinto" + reset + "\n\n" + dimGrey +
         "  Paste your API key \xe2\x80\x94 create one at " + reset + boldRed + keyPage + reset + "\n" + dimGrey +
         "  Stored in ~/.velmar/config.json on this machine only." + reset + "\n\n";
}
const std::string prompt = dimGrey + "  api key  " + boldRed + "> " + reset;
const std::string hint =
    boldRed + "\n  that is not a Velmar key \xe2\x80\x94 they start with vk-velmar-" + reset + "\n";
std::string saved(const std::string& masked) { return green + "\n  key saved \xc2\xb7 " + masked + reset; }
// The closing lines expected from the probe: who is signed in, then the key held afterwards. A run
// that asks nothing prints just this.
std::string result(const std::string& who, const std::string& apiKeyAfter) {
  return "\n@@signin-result=" + who + "\n@@signin-apikey=" + apiKeyAfter + "\n";
}

struct ProbeRun {
  std::string out;
  // Stays -1 when no child could be started; that does not read as a normal exit, so
  // expectExitedCleanly fails.
  int status = -1;
};

class SignIn : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // A failed ASSERT in SetUp keeps gtest from running the test body, so a missing probe is
    // reported as such and not as wrong output.
    ASSERT_TRUE(std::filesystem::exists(probePath)) << "build the signin_probe target first";
  }

  // Starts the probe, writes `input` to its standard input, closes it, and
  // collects standard output until the probe exits.
  // `fileSizeLimit` caps what the probe may write to a file, as a full disk
  // would.
  ProbeRun runProbe(const std::string& input, const std::string& baseURL = "",
                    rlim_t fileSizeLimit = RLIM_INFINITY) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      // The developer's own home and service address must not reach the probe; both are replaced
      // below or left out.
      if (v.starts_with("HOME=") || v.starts_with("VELMAR_BASE_URL=")) continue;
      envStrings.emplace_back(v);
    }
    envStrings.push_back("HOME=" + home);
    if (!baseURL.empty()) envStrings.push_back("VELMAR_BASE_URL=" + baseURL);
    // Pointers are taken only after the last push_back into envStrings, since growing that vector
    // can move the strings they point to. All of this is built before fork, so the child has only
    // system calls to make.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(probePath.c_str()), nullptr};

    int in[2], out[2];
    ProbeRun run;
    // Close-on-exec keeps the probe from inheriting the pipe ends it does not use. With its own
    // copy of in[1] open it would never see the end of its input. The copies dup2 makes do not
    // carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return run;
    pid_t pid = ::fork();
    if (pid == 0) {
      // Going past RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default; when it is
      // ignored, the write fails with EFBIG instead. The ignored signal and the limit both survive
      // execve. The limit applies to files and not to pipes, so the probe's output still arrives.
      if (fileSizeLimit != RLIM_INFINITY) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit lim {fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &lim);
      }
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has already closed its copies of the child's ends. While it held out[1], reading
    // would never report the end of the output.
    if (pid < 0) {
      ::close(in[1]);
      ::close(out[0]);
      return run;
    }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);

    // Feed and drain together so neither side can block the other. The
    // deadline only guards against a hung child; it measures nothing.
    size_t written = 0;
    bool inOpen = true;
    // Closing at once gives the probe an immediate end of input, and the loop never has to write
    // zero bytes.
    if (input.empty()) {
      ::close(in[1]);
      inOpen = false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[4096];
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << "sign-in probe did not finish";
        break;
      }
      // poll skips a negative descriptor, so once the input is closed only the output is watched.
      pollfd fds[2] = {{out[0], POLLIN, 0}, {inOpen ? in[1] : -1, POLLOUT, 0}};
      // The 200 ms timeout brings a silent probe back to the deadline check. An interrupted poll
      // just tries again.
      if (::poll(fds, 2, 200) < 0) continue;
      if (inOpen && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
        // The pipe does not block, so a long input such as the 200000-character line goes out in
        // parts as the probe reads, with written marking the place.
        ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // Any other write error counts the rest as sent, so the input is closed and the loop goes
        // on collecting output.
        if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written == input.size()) {
          ::close(in[1]);
          inOpen = false;
        }
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) run.out.append(buf, static_cast<size_t>(n));
        // A read of zero means the last write end is closed, normally because the probe has
        // exited. After a hang-up, bytes still in the pipe are read first.
        if (n == 0) break;
      }
    }
    // Still open if the probe finished before taking all its input, or was killed at the deadline.
    if (inOpen) ::close(in[1]);
    ::close(out[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
  }

  void expectExitedCleanly(const ProbeRun& run) {
    // This also catches a failed execve, which leaves the child with status 127.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
  }
};

TEST_F(SignIn, ValidSavedKeyPrintsNothingAndReadsNothing) {
  const std::string cfg = R"({"auth":{"email":"","key":")" + key + R"("},"model":"velmar-x0.5"})";
  writeRaw("config.json", cfg);
  ProbeRun run = runProbe("this line must not be read\n");
  expectExitedCleanly(run);
  EXPECT_EQ(run.out, result(keyMasked, key));
  // The file must stay the same to the byte, so a silent sign-in may not even rewrite it in
  // another form.
  EXPECT_EQ(readRaw("config.json"), cfg);
}

TEST_F(SignIn, ValidSavedKeyWithSavedEmailShowsTheEmail) {
  writeRaw("config.json", R"({"auth":{"email":"dev@example.org","key":")" + key + R"("}})");
  ProbeRun run = runProbe("");
  expectExitedCleanly(run);
  EXPECT_EQ(run.out, result("dev@example.org", key));
}

TEST_F(SignIn, InvalidSavedKeyAsksAndKeepsTheOldKeyUntilReplaced) {
  struct Case {
    const char* name;
    std::string saved;
  };
  // The key at the top has 20 characters after the prefix and is accepted, so 19 is one too short.
  const Case cases[] = {
      {"19 characters", "vk-velmar-" + std::string(19, 'a')},
      {"129 characters", "vk-velmar-" + std::string(129, 'a')},
      {"a dot inside", "vk-velmar-abcdefghij.klmnopqrst"},
      {"a space inside", "vk-velmar-abcdefghij klmnopqrst"},
      {"another prefix", "vk-vilmar-abcdefghijklmnopqrst"},
  };
  for (const auto& c : cases) {
    const std::string cfg = R"({"auth":{"email":"","key":")" + c.saved + R"("}})";
    writeRaw("config.json", cfg);
    ProbeRun run = runProbe("");
    expectExitedCleanly(run);
    // One prompt, then the input ends: the user is a guest, yet the refused key is still the one
    // held.
    EXPECT_EQ(run.out, banner() + prompt + result("guest", c.saved)) << c.name;
    EXPECT_EQ(readRaw("config.json"), cfg) << c.name;
  }
}

TEST_F(SignIn, BlankLinesAskAgainWithoutAHint) {
  ProbeRun run = runProbe("\n   \n\t \r\n" + key + "\n");
  expectExitedCleanly(run);
  // Three blank lines and the key make four prompts.
  EXPECT_EQ(run.out, banner() + prompt + prompt + prompt + prompt + saved(keyMasked) + result(keyMasked, key));
}

TEST_F(SignIn, SurroundingSpacesAndCarriageReturnAreTrimmed) {
  ProbeRun run = runProbe("  \t" + key + " \r\n");
  expectExitedCleanly(run);
  EXPECT_EQ(run.out, banner() + prompt + saved(keyMasked) + result(keyMasked, key));
  EXPECT_EQ(readRaw("config.json"), R"({"auth":{"email":"","key":")" + key + R"("}})");
}

TEST_F(SignIn, WrongKeysGetTheHintAndThePromptAgain) {
  // The first line has the right prefix but only five characters after it; the second is long
  // enough but has another prefix.
  ProbeRun run = runProbe("vk-velmar-short\nsk-something-else-entirely-1234567890\n" + key + "\n");
  expectExitedCleanly(run);
  EXPECT_EQ(run.out, banner() + prompt + hint + prompt + hint + prompt + saved(keyMasked) + result(keyMasked, key));
}

TEST_F(SignIn, AnOverlongLineIsRejectedAndTheNextLineStillRead) {
  ProbeRun run = runProbe(std::string(200000, 'a') + "\n" + key + "\n");
  expectExitedCleanly(run);
  // A single hint shows that the 200000 characters count as one line. If the rest were read as
  // further lines, more hints and prompts would follow.
  EXPECT_EQ(run.out, banner() + prompt + hint + prompt + saved(keyMasked) + result(keyMasked, key));
}

TEST_F(SignIn, EndOfInputIsGuestAndLeavesTheFileUntouched) {
  const std::string cfg = R"({"auth":{"email":"","key":"old"},"effort":"low"})";
  writeRaw("config.json", cfg, 0644);
  // A valid key without its line break is a partial line: dropped.
  ProbeRun run = runProbe("not a key\n" + key);
  expectExitedCleanly(run);
  EXPECT_EQ(run.out, banner() + prompt + hint + prompt + result("guest", "old"));
  EXPECT_EQ(readRaw("config.json"), cfg);
  // Only a save tightens the mode, so an untouched file keeps its 0644.
  EXPECT_EQ(modeOf(path("config.json")), 0644u);
}

TEST_F(SignIn, EndOfInputWithoutAFileCreatesNone) {
  ProbeRun run = runProbe("");
  expectExitedCleanly(run);
  EXPECT_EQ(run.out, banner() + prompt + result("guest", ""));
  EXPECT_FALSE(std::filesystem::exists(path("config.json")));
}

TEST_F(SignIn, AcceptedKeyIsSavedOwnerOnlyKeepingOtherMembers) {
  writeRaw("config.json",
           R"({"model":"velmar-x0.5","effort":"max","auth":{"email":"old@x.org","key":"bad"},"z":[1]})", 0644);
  ProbeRun run = runProbe(key + "\n");
  expectExitedCleanly(run);
  EXPECT_EQ(run.out, banner() + prompt + saved(keyMasked) + result(keyMasked, key));
  // The email saved with the old key is cleared, the other members stay, and the names come out in
  // alphabetical order.
  EXPECT_EQ(readRaw("config.json"),
            R"({"auth":{"email":"","key":")" + key + R"("},"effort":"max","model":"velmar-x0.5","z":[1]})");
  EXPECT_EQ(modeOf(path("config.json")), 0600u);
  // No temporary file may be left behind; the lock file is expected to remain.
  EXPECT_TRUE(strayFiles({"config.json", "state.lock"}).empty());

  // The next start signs in silently with the saved key.
  ProbeRun again = runProbe("");
  EXPECT_EQ(again.out, result(keyMasked, key));
}

TEST_F(SignIn, FreshHomeGetsAPrivateFolderAndFile) {
  std::filesystem::remove_all(dir);
  ProbeRun run = runProbe(key + "\n");
  expectExitedCleanly(run);
  // The mask drops bits such as setgid, which a new folder can inherit from its parent.
  EXPECT_EQ(modeOf(dir) & 0777, 0700u);
  EXPECT_EQ(modeOf(path("config.json")), 0600u);
  EXPECT_EQ(readRaw("config.json"), R"({"auth":{"email":"","key":")" + key + R"("}})");
}

// Another service: its host named, any plain key taken (a space is not),
// and an empty line taken as no key at all.
TEST_F(SignIn, AnotherServiceIsNamedAndTakesItsOwnKeys) {
  const std::string other =
      "\x1b[2J\x1b[H" + boldRed + "\n  VELMAR  " + reset + dimGrey + "Terminal Coding Agent" + reset +
      "\n" + dimGrey + "  127.0.0.1:8123 \xc2\xb7 quinto" + reset + "\n\n" + dimGrey +
      "  Paste your API key for " + reset + boldRed + "127.0.0.1:8123" + reset + dimGrey +
      " \xe2\x80\x94 or press enter if it needs none" + reset + "\n" + dimGrey +
      "  Stored in ~/.velmar/config.json on this machine only." + reset + "\n\n";
  const std::string otherHint = boldRed +
                                "\n  that is not a key \xe2\x80\x94 1 to 4096 printable characters "
                                "without spaces" +
                                reset + "\n";
  ProbeRun run = runProbe("sk test\nsk-test-000\n", "http://127.0.0.1:8123");
  expectExitedCleanly(run);
  // A key for another service is masked down to the ellipsis alone, showing neither its start nor
  // its end.
  EXPECT_EQ(run.out, other + prompt + otherHint + prompt + saved("\xe2\x80\xa6") +
                         result("\xe2\x80\xa6", "sk-test-000"));
  EXPECT_EQ(readRaw("config.json"), R"({"auth":{"email":"","key":"sk-test-000"}})");

  // Enter alone stores no key; the next start asks nothing.
  std::filesystem::remove(path("config.json"));
  // The file is removed first so that the key saved by the run above is not found again.
  run = runProbe("\n", "http://127.0.0.1:8123");
  expectExitedCleanly(run);
  EXPECT_EQ(run.out, other + prompt + saved("no key") + result("no key", ""));
  EXPECT_EQ(readRaw("config.json"), R"({"auth":{"email":"","key":""}})");
  run = runProbe("", "http://127.0.0.1:8123");
  EXPECT_EQ(run.out, result("no key", ""));
}

// One stray Latin-1 byte makes the file unreadable: it is moved aside before
// the prompt, whatever the answer, and the prompt names where it went.
TEST_F(SignIn, AnUnreadableFileIsKeptAsideAndNamed) {
  // Escapes do not work in raw strings, so the stray byte sits in an ordinary literal between two
  // raw ones. In UTF-8, 0xE8 opens a three-byte sequence, and the "g" after it cannot continue
  // one.
  const std::string old = R"({"auth":{"email":"","key":"vk-velmar-oldoldoldoldoldoldold1"},"city":"Li)" "\xe8" R"(ge"})";
  struct Case {
    const char* name;
    std::string input;
    std::string who, keyAfter;
  };
  const Case cases[] = {{"a key is given", key + "\n", keyMasked, key}, {"input ends", "", "guest", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty folder, or the copy kept by the first would be counted in the
    // second.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    writeRaw("config.json", old, 0644);
    ProbeRun run = runProbe(c.input);
    expectExitedCleanly(run);
    std::vector<std::string> copies;
    for (const auto& n : strayFiles({"config.json", "state.lock"}))
      if (n.starts_with("config.json.bad-")) copies.push_back(n);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readRaw(copies[0]), old);
    // The copy still holds a key, so it becomes owner-only although the original was 0644.
    EXPECT_EQ(modeOf(path(copies[0])), 0600u);
    const std::string aside = boldRed + "  config.json could not be read \xe2\x80\x94 it is kept as " +
                              path(copies[0]) + reset + "\n\n";
    const std::string savedLine = c.keyAfter.empty() ? "" : saved(keyMasked);
    EXPECT_EQ(run.out, banner() + aside + prompt + savedLine + result(c.who, c.keyAfter));
    // Without an answer nothing takes the place of the file that was moved aside.
    if (c.keyAfter.empty())
      EXPECT_FALSE(std::filesystem::exists(path("config.json")));
    else
      EXPECT_EQ(readRaw("config.json"), R"({"auth":{"email":"","key":")" + key + R"("}})");
  }
}

TEST_F(SignIn, AKeyThatCannotBeSavedIsSaidSo) {
  // With a limit of 0 even the first byte written to a file fails. The key is still used for this
  // session, as the result shows, and no empty config.json is left.
  ProbeRun run = runProbe(key + "\n", "", /*fileSizeLimit=*/0);
  expectExitedCleanly(run);
  EXPECT_EQ(run.out, banner() + prompt + boldRed + "\n  key not saved \xc2\xb7 " + path("config.json") +
                         ": File too large" + reset + result(keyMasked, key));
  EXPECT_FALSE(std::filesystem::exists(path("config.json")));
}

}  // namespace
