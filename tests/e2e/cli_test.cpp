// The command line of the real program: --help and --version answer on
// standard output and touch nothing, a wrong option is refused on standard
// error, and VELMAR_API_KEY signs in for one run without being stored.
#include <re2/re2.h>

#include "core/version.h"
#include "e2e_harness.h"

namespace e2e {
namespace {

class CommandLine : public Session {
 protected:
  struct Outcome {
    int code = -1;
    std::string out, err;
  };

  // Runs `velmar ARGS` in the pseudo-terminal with standard output and
  // standard error sent to files, and checks that the terminal got not a
  // byte, kept its settings, and that no data folder was made.
  Outcome runArgs(const std::vector<std::string>& args) {
    const fs::path outFile = root / "stdout.txt", errFile = root / "stderr.txt";
    auto o = options(80, 24);
    o.argv = {"/bin/sh",
              "-c",
              "o=$1 e=$2; shift 2; exec \"$0\" \"$@\" >\"$o\" 2>\"$e\"",
              velmarPath,
              outFile.string(),
              errFile.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    startWith(o);
    Outcome r;
    auto st = proc.waitExit(10s);
    EXPECT_TRUE(st.has_value() && st->exited) << "the program did not exit by itself";
    if (st) r.code = st->code;
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    EXPECT_EQ(proc.output(), "") << shown(proc.output());
    termios after{};
    EXPECT_EQ(tcgetattr(proc.masterFd(), &after), 0);
    EXPECT_TRUE(sameSettings(before, after)) << "terminal settings changed";
    EXPECT_FALSE(fs::exists(dataDir())) << "the data folder was created";
    return r;
  }
};

TEST_F(CommandLine, HelpAndVersionAnswerOnStandardOutputAndTouchNothing) {
  for (const std::string help : {"--help", "-h"}) {
    const Outcome r = runArgs({help});
    EXPECT_EQ(r.code, 0) << help;
    EXPECT_EQ(r.err, "") << help;
    EXPECT_TRUE(r.out.starts_with("Usage: velmar [OPTION]...\n")) << r.out;
    for (const char* word : {"--help", "--version", "--sandbox MODE", "VELMAR_BASE_URL",
                             "VELMAR_API_KEY", "VELMAR_SANDBOX", "NO_COLOR", "COLORTERM",
                             "~/.velmar/config.json", "~/.velmar/audit.log"})
      EXPECT_NE(r.out.find(word), std::string::npos) << word << " in\n" << r.out;
  }

  // The commit is stamped when the build came from a git checkout.
  const bool fromGit = fs::exists(fs::path(VELMAR_SOURCE_DIR) / ".git");
  const std::string pattern = "velmar " + RE2::QuoteMeta(std::string(velmarVersion)) +
                              (fromGit ? R"( \(commit [0-9a-f]{7,}(-dirty)?\))" : "") + "\n";
  for (const std::string version : {"--version", "-V"}) {
    const Outcome r = runArgs({version});
    EXPECT_EQ(r.code, 0) << version;
    EXPECT_EQ(r.err, "") << version;
    EXPECT_TRUE(RE2::FullMatch(r.out, pattern)) << r.out;
  }
}

TEST_F(CommandLine, AWrongOptionIsOneLineOnStandardErrorAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "velmar: unknown option '--bogus' (try velmar --help)\n"},
      {{"-x"}, "velmar: unknown option '-x' (try velmar --help)\n"},
      {{"--version=2"}, "velmar: option '--version' takes no value (try velmar --help)\n"},
      {{"fix the tests"}, "velmar: unexpected argument 'fix the tests' (try velmar --help)\n"},
      {{"--help", "--bogus"}, "velmar: unknown option '--bogus' (try velmar --help)\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = runArgs(c.args);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.err;
  }
}

class ApiKeyFromEnvironment : public Session {
 protected:
  testsupport::PtyOptions withEnvKey(const std::string& key) {
    auto o = options(80, 24);
    o.env["VELMAR_API_KEY"] = key;
    return o;
  }
};

// The key from the environment opens the interface without the sign-in, is
// sent with requests and shown masked, is kept from the commands the model
// runs, and is never written: not even when config.json is saved.
TEST_F(ApiKeyFromEnvironment, SignsInForThisRunOnlyAndIsNeverStored) {
  const std::string envKey = "vk-velmar-fromTheEnvironment_0123456789";
  const std::string envMasked =
      "vk-velmar-\xe2\x80\xa6"
      "6789";
  struct Case {
    const char* name;
    bool stored;  // a different key is stored already
  };
  for (const Case c : {Case{"nothing stored", false}, Case{"another key stored", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    if (c.stored) saveKey();
    startWith(withEnvKey(envKey));
    ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
    EXPECT_EQ(proc.output().find("api key"), std::string::npos) << "the sign-in was shown";

    send("/keys");
    ASSERT_TRUE(waitText("key:  " + envMasked + "  \xc2\xb7 127.0.0.1")) << screenText();
    send("/run echo \"[$VELMAR_API_KEY]\"");
    ASSERT_TRUE(waitText("Ran bash")) << screenText();
    type(key::tab);
    type(key::right);
    ASSERT_TRUE(waitText("[]")) << screenText();

    const size_t before = service.requests().size();
    service.push(standin::chatReply("Greeting").forTitle());
    service.push(standin::textStream({"Hello."}, 3).forTurn());
    send("hi");
    ASSERT_TRUE(waitText("Hello.")) << screenText();
    ASSERT_TRUE(waitRequests(before + 1));
    const auto turns = turnRequests();
    ASSERT_FALSE(turns.empty());
    EXPECT_EQ(turns.back().header("Authorization").value_or(""), "Bearer " + envKey);

    // Choosing a model saves config.json; the key for this run stays out.
    send("/model");
    ASSERT_TRUE(waitText("Select model")) << screenText();
    type(key::down);
    type(key::enter);
    ASSERT_TRUE(waitText("model \xe2\x86\x92 velmar-x0.5")) << screenText();
    type(key::ctrlC);
    expectExitAndRestored();

    const std::string config = readFile(dataFile("config.json"));
    EXPECT_NE(config.find(R"("model":"velmar-x0.5")"), std::string::npos) << config;
    if (c.stored) {
      EXPECT_NE(config.find(R"("auth":{"email":"","key":")" + validKey + R"("})"),
                std::string::npos)
          << config;
    } else {
      EXPECT_EQ(config.find("auth"), std::string::npos) << config;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dataDir()))
      EXPECT_EQ(readFile(entry.path()).find(envKey), std::string::npos) << entry.path();
    EXPECT_EQ(proc.output().find(envKey), std::string::npos) << "the key was shown";
  }
}

TEST_F(ApiKeyFromEnvironment, AKeyOfTheWrongFormIsRefusedBeforeAnythingStarts) {
  const fs::path errFile = root / "stderr.txt";
  auto o = withEnvKey("sk-some-other-service-0123456789");
  useBuiltinService(o);
  o.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", velmarPath, errFile.string()};
  startWith(o);
  auto st = proc.waitExit(10s);
  ASSERT_TRUE(st.has_value() && st->exited) << "the program did not exit by itself";
  EXPECT_EQ(st->code, 2);
  EXPECT_EQ(readFile(errFile),
            "velmar: VELMAR_API_KEY is not a Velmar key \xe2\x80\x94 they start with vk-velmar-\n");
  EXPECT_EQ(proc.output(), "") << shown(proc.output());
  EXPECT_FALSE(fs::exists(dataDir()));
}

}  // namespace
}  // namespace e2e
