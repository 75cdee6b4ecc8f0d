/*
 * Checks how config.json in the data folder is read, changed and replaced, along with the key,
 * preference and budget rules that rest on it. A load gives a map from member name to JSON text; a
 * save sets its own members in that map and replaces the file whole, so members it doesn't know
 * pass through untouched. Many tests therefore compare the file's exact bytes. Failures and races
 * are played out in forked children, which report through their exit status while the parent looks
 * at what is left on disk.
 */
#include "state/config.h"
#include "state/budget.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "state/budget.h"
#include "state/catalog.h"
#include "state/history_file.h"
#include "state/redact.h"
#include "state/session_file.h"
#include "state/settings.h"
#include "state_env.h"

namespace {

// Adds a view of the copies that a save or the sign-in set aside, with their contents, so a test
// can compare them with the bytes that were there before.
class Config : public TempHome {
 protected:
  // Every config.json.bad-* copy in the data folder, by name.
  std::map<std::string, std::string> badCopies() const {
    std::map<std::string, std::string> out;
    // The program's own files are excluded here and the prefix drops whatever else lies in the
    // folder, so a stray temporary file does not count as a copy.
    for (const auto& name : strayFiles({"config.json", "usage.json", "state.lock"}))
      if (name.starts_with("config.json.bad-")) out[name] = readRaw(name);
    return out;
  }
};

// The prefix and exactly 20 more characters, the shortest key that validKey accepts; its last
// four, qrst, turn up again in the masked form.
const std::string validKey20 = "vk-velmar-abcdefghijklmnopqrst";

TEST_F(Config, DataDirIsHomeDotVelmarCreatedOwnerOnly) {
  EXPECT_EQ(dir, home + "/.velmar");
  // Only the nine permission bits are compared, since a new folder can inherit the set-group-ID
  // bit from its parent.
  EXPECT_EQ(modeOf(dir) & 0777, 0700u);
}

TEST_F(Config, DataDirCreatesMissingParentsOwnerOnly) {
  std::string deep = home + "/a/b";
  ::setenv("HOME", deep.c_str(), 1);
  // One call has to make a, b and .velmar, each with mode 0700, so that no folder on the way is
  // looser than the last.
  EXPECT_EQ(makeDataDir(), deep + "/.velmar");
  EXPECT_EQ(modeOf(home + "/a") & 0777, 0700u);
  EXPECT_EQ(modeOf(deep) & 0777, 0700u);
  EXPECT_EQ(modeOf(deep + "/.velmar") & 0777, 0700u);
}

TEST_F(Config, DataDirFollowsHomeWithTrailingSlash) {
  std::string withSlash = home + "/";
  ::setenv("HOME", withSlash.c_str(), 1);
  EXPECT_EQ(makeDataDir(), home + "/.velmar");
}

TEST_F(Config, LoadConfigMissingFileIsEmpty) {
  EXPECT_TRUE(loadConfig(dir).empty());
}

TEST_F(Config, LoadConfigTreatsNonObjectsAsEmpty) {
  struct Case {
    const char* name;
    const char* text;
  };
  // Anything but one whole object counts as nothing. "{} {}" starts with a good object, yet the
  // text after it spoils the file, and the cut-off text is not used up to where it breaks.
  const Case cases[] = {
      {"empty file", ""},         {"cut short", "{\"auth\":{\"key\":"},
      {"null", "null"},           {"array", "[{\"model\":\"velmar-x0.5\"}]"},
      {"number", "42"},           {"string", "\"{}\""},
      {"trailing junk", "{} {}"}, {"not json", "model=velmar-x0.5"},
  };
  for (const auto& c : cases) {
    writeRaw("config.json", c.text);
    EXPECT_TRUE(loadConfig(dir).empty()) << c.name;
  }
}

TEST_F(Config, LoadConfigReadsEveryMember) {
  writeRaw("config.json", R"({"auth":{"email":"","key":"k"},"model":"velmar-x1","x":[1,null]})");
  ConfigMap cfg = loadConfig(dir);
  ASSERT_EQ(cfg.size(), 3u);
  EXPECT_EQ(configValue(cfg, "model"), "velmar-x1");
  // The map holds a member's JSON text, not a parsed value; configValue does the parsing and
  // answers with a discarded value for a name that is absent.
  EXPECT_EQ(cfg["x"], "[1,null]");
  EXPECT_TRUE(configValue(cfg, "absent").is_discarded());
}

TEST_F(Config, SavedTokenAndEmailTable) {
  struct Case {
    const char* name;
    const char* text;
    const char* token;
    const char* email;
  };
  // Key and email are judged separately, so a key of the wrong type leaves the email usable and
  // the other way round. Both must sit inside an auth object: a key at the top level is ignored,
  // and nothing is salvaged from malformed text.
  const Case cases[] = {
      {"both", R"({"auth":{"email":"me@x.org","key":"vk-1"}})", "vk-1", "me@x.org"},
      {"empty email", R"({"auth":{"email":"","key":"vk-1"}})", "vk-1", ""},
      {"empty key", R"({"auth":{"email":"me","key":""}})", "", "me"},
      {"key a number", R"({"auth":{"email":"me","key":12}})", "", "me"},
      {"email a number", R"({"auth":{"email":5,"key":"vk-1"}})", "vk-1", ""},
      {"auth a string", R"({"auth":"vk-1"})", "", ""},
      {"auth an array", R"({"auth":["vk-1"]})", "", ""},
      {"auth null", R"({"auth":null})", "", ""},
      {"no auth", R"({"key":"vk-1"})", "", ""},
      {"top-level array", R"([{"auth":{"key":"vk-1"}}])", "", ""},
      {"malformed", R"({"auth":{"key":"vk-1")", "", ""},
  };
  for (const auto& c : cases) {
    writeRaw("config.json", c.text);
    EXPECT_EQ(savedToken(dir), c.token) << c.name;
    EXPECT_EQ(savedEmail(dir), c.email) << c.name;
  }
  std::filesystem::remove(path("config.json"));
  EXPECT_EQ(savedToken(dir), "");
  EXPECT_EQ(savedEmail(dir), "");
}

TEST_F(Config, SaveConfigWritesCompactSortedJSONWithoutNewline) {
  ConfigMap cfg;
  setConfigValue(cfg, "zeta", nlohmann::json::parse(R"({"y":1,"x":[true,null]})"));
  setConfigValue(cfg, "Zed", "upper");
  setConfigValue(cfg, "alpha", 1.5);
  setConfigValue(cfg, "\xc3\xa9t\xc3\xa9", "summer");
  EXPECT_TRUE(saveConfig(dir, cfg).ok());
  // Names are sorted by byte, so "Z" (0x5A) comes before "a" (0x61) and the accented name (0xC3)
  // last. The x before y inside zeta comes from nlohmann::json, which sorts an object's members as
  // it parses. Non-ASCII text is written as UTF-8, not as escapes.
  EXPECT_EQ(readRaw("config.json"),
            "{\"Zed\":\"upper\",\"alpha\":1.5,\"zeta\":{\"x\":[true,null],\"y\":1},"
            "\"\xc3\xa9t\xc3\xa9\":\"summer\"}");
}

// Members the program does not set go back as they were written, whatever
// a parsed value would have made of them; only white space outside strings
// goes, so the file stays one compact line.
TEST_F(Config, OtherMembersAreWrittenBackByteForByte) {
  struct Case {
    const char* name;
    std::string member;  // as written in the file
    std::string kept;    // as written back
  };
  // Going through a double would turn 2.50 into 2.5 and could not hold 1e999 at all. The nested
  // row also shows that b stays before a: sorting applies to the top level only, and the space
  // inside "x y" is kept.
  const Case cases[] = {
      {"exponent", "1e2", "1e2"},
      {"long integer", "123456789012345678901234567890", "123456789012345678901234567890"},
      {"past a double", "1e999", "1e999"},
      {"negative zero", "-0.0", "-0.0"},
      {"trailing zeros", "2.50", "2.50"},
      {"escapes", R"("caf\u00e9 \/ \ud83d\ude00")", R"("caf\u00e9 \/ \ud83d\ude00")"},
      {"nested, spread over lines", "{ \"b\" : [ 1E+2 ,\n  \"x y\" ],\n \"a\":1 }",
       R"({"b":[1E+2,"x y"],"a":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeRaw("config.json", "{\n  \"zz\": " + c.member + ",\n  \"effort\": \"low\"\n}\n");
    EXPECT_TRUE(
        savePrefs(dir, Pref::effort, builtinModels(), Choice{.model = 0, .effort = 3}).ok());
    EXPECT_EQ(readRaw("config.json"), R"({"effort":"max","zz":)" + c.kept + "}");
    // A second save reads what the first one wrote, so the text must also survive a round in which
    // there is no white space left to strip.
    EXPECT_TRUE(saveAuth(dir, "", "k").ok());
    EXPECT_EQ(readRaw("config.json"),
              R"({"auth":{"email":"","key":"k"},"effort":"max","zz":)" + c.kept + "}");
  }
}

TEST_F(Config, SaveAuthKeepsOtherMembersAndReplacesAuthWhole) {
  writeRaw(
      "config.json",
      R"({"zeta":[1,2],"model":"velmar-x0.5","auth":{"email":"a@b","key":"old","extra":1},"alpha":{"n":null},"effort":"max"})");
  saveAuth(dir, "", validKey20);
  // The old email and the extra member are gone: the new auth is not merged into the old one. The
  // other members keep their values and come out in sorted order.
  EXPECT_EQ(readRaw("config.json"), R"({"alpha":{"n":null},"auth":{"email":"","key":")" +
                                        validKey20 +
                                        R"("},"effort":"max","model":"velmar-x0.5","zeta":[1,2]})");
}

TEST_F(Config, SaveOverAnUnreadableFileKeepsItAsideFirst) {
  // Well-formed JSON but for the single byte 0xE8, which is not valid UTF-8 on its own; that is
  // enough to make the file unreadable. It holds a key, which would be lost if the save simply
  // wrote over it.
  const std::string latin1 =
      R"({"auth":{"email":"","key":")" + validKey20 + "\"},\"city\":\"Li\xe8ge\"}";
  const std::string texts[] = {"null", "[1,2,3]", "{broken", "", latin1};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Copies from the previous text go first, so the count of one below speaks for this round
    // alone, and no earlier copy can occupy a name and force a different form on the new one.
    for (const auto& [name, _] : badCopies()) std::filesystem::remove(path(name));
    writeRaw("config.json", text, 0644);
    EXPECT_TRUE(loadConfig(dir).empty());
    EXPECT_TRUE(saveAuth(dir, "me@x.org", "k").ok());
    EXPECT_EQ(readRaw("config.json"), R"({"auth":{"email":"me@x.org","key":"k"}})");
    const auto copies = badCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.begin()->second, text);
    EXPECT_TRUE(RE2::FullMatch(copies.begin()->first, R"(config\.json\.bad-\d{8}-\d{6})"));
    // The original had mode 0644; the copy is tightened because it may still hold a key.
    EXPECT_EQ(modeOf(path(copies.begin()->first)), 0600u);
    // Moved once: the next save finds a readable file.
    EXPECT_TRUE(savePrefs(dir, Pref::model, builtinModels(), Choice{}).ok());
    EXPECT_EQ(badCopies().size(), 1u);
  }
}

// A config.json that is there but cannot be read at all must never count as
// empty: it may hold the sandbox's mode. Unparsable text is another matter
// (the sign-in moves it aside).
TEST_F(Config, AConfigThatCannotBeReadIsAnErrorNotEmpty) {
  const std::string file = path("config.json");
  const std::string stop = "; make it a readable file or remove it, then start again";
  EXPECT_EQ(configReadError(dir), std::nullopt) << "absent";
  writeRaw("config.json", "{");
  EXPECT_EQ(configReadError(dir), std::nullopt) << "unparsable";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string why;
  };
  // Each of these exists but cannot be taken as text. Opening a FIFO for reading normally blocks
  // until a writer comes, so the check must find out what the file is without waiting on it.
  const Case cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"folder", [&] { ASSERT_EQ(::mkdir(file.c_str(), 0700), 0); }, "not a regular file"},
      {"17 MiB",
       [&] {
         writeRaw("config.json", "{}");
         // Growing the file with truncate gives it a size of 17 MiB without writing that much
         // data; the size alone has to be refused.
         ASSERT_EQ(::truncate(file.c_str(), 17 << 20), 0);
       },
       "larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    // The first row would otherwise meet the "{" file from above and mkfifo would fail, as it does
    // on any existing name.
    std::filesystem::remove_all(file);
    c.make();
    EXPECT_EQ(configReadError(dir), "velmar: " + file + " cannot be read (" + c.why + ")" + stop)
        << c.name;
  }
  // Without the right to read it, as an ordinary user (root reads anyway).
  std::filesystem::remove_all(file);
  writeRaw("config.json", "{}");
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  const std::string denied = "velmar: " + file + " cannot be read (Permission denied)" + stop;
  if (::geteuid() != 0) {
    EXPECT_EQ(configReadError(dir), denied);
    return;
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // Giving up root cannot be undone in the same process, so it happens in a child. Status 0 needs
  // both the switch and the exact message; a failed setuid shows up as 1 too.
  if (pid == 0) ::_exit(::setuid(65534) == 0 && configReadError(dir) == denied ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Config, SetAsideUnreadableConfigMovesOnlyWhatCannotBeRead) {
  EXPECT_EQ(setAsideUnreadableConfig(dir), "") << "no file";
  // 1e999 is past the range of a double, but members are kept as text, so the file still counts as
  // readable and stays where it is.
  writeRaw("config.json", R"({"auth":{"key":"k"},"n":1e999})");
  EXPECT_EQ(setAsideUnreadableConfig(dir), "") << "readable";
  writeRaw("config.json", "{");
  const std::string first = setAsideUnreadableConfig(dir);
  EXPECT_TRUE(first.starts_with(path("config.json.bad-"))) << first;
  EXPECT_FALSE(std::filesystem::exists(path("config.json")));
  writeRaw("config.json", "}");
  // Called right after the first move, probably within the same second, so digits taken from the
  // clock would not be enough to keep the two names apart.
  const std::string second = setAsideUnreadableConfig(dir);
  EXPECT_NE(second, first) << "an earlier copy is never replaced";
  EXPECT_EQ(readRaw(std::filesystem::path(second).filename()), "}");
  EXPECT_EQ(readRaw(std::filesystem::path(first).filename()), "{");
}

TEST_F(Config, LoadPrefsTable) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    int64_t model;
    int64_t effort;
  };
  // Model 0 and effort 1 are the defaults for whatever is absent, unknown or of the wrong type,
  // and each falls back by itself: an unknown model beside "high" gives 0 and 2. Names are matched
  // with their case, so "Max" is unknown.
  const Case cases[] = {
      {"no file", nullptr, 0, 1},
      {"both set", R"({"model":"velmar-x0.5","effort":"max"})", 1, 3},
      {"effort low", R"({"effort":"low"})", 0, 0},
      {"effort high", R"({"effort":"high"})", 0, 2},
      {"unknown model", R"({"model":"velmar-x9","effort":"high"})", 0, 2},
      {"unknown effort", R"({"model":"velmar-x0.5","effort":"extreme"})", 1, 1},
      {"case differs", R"({"model":"Velmar-X0.5","effort":"Max"})", 0, 1},
      {"model a number", R"({"model":1,"effort":3})", 0, 1},
      {"null members", R"({"model":null,"effort":null})", 0, 1},
      {"top-level null", "null", 0, 1},
      {"top-level array", R"(["velmar-x0.5","max"])", 0, 1},
      {"malformed", R"({"model":"velmar-x0.5")", 0, 1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path("config.json"));
    if (c.text) writeRaw("config.json", c.text);
    // A fresh Choice for each row, so an index left by the row before cannot pass for a default.
    Choice chosen;
    loadPrefs(dir, builtinModels(), chosen);
    EXPECT_EQ(chosen.model, c.model) << c.name;
    EXPECT_EQ(chosen.effort, c.effort) << c.name;
  }
}

TEST_F(Config, SavePrefsStoresNamesAndKeepsTheRest) {
  writeRaw("config.json", R"({"auth":{"email":"","key":"k"},"theme":"dark","model":7})");
  const Choice chosen{.model = 1, .effort = 3};
  EXPECT_TRUE(savePrefs(dir, Pref::model, builtinModels(), chosen).ok());
  // The Pref argument picks the one member to write: effort 3 is already in chosen but stays out
  // of the file until the second save. The old model, a number, is simply replaced.
  EXPECT_EQ(readRaw("config.json"),
            R"({"auth":{"email":"","key":"k"},"model":"velmar-x0.5","theme":"dark"})");
  EXPECT_TRUE(savePrefs(dir, Pref::effort, builtinModels(), chosen).ok());
  EXPECT_EQ(
      readRaw("config.json"),
      R"({"auth":{"email":"","key":"k"},"effort":"max","model":"velmar-x0.5","theme":"dark"})");
  Choice loaded;
  loadPrefs(dir, builtinModels(), loaded);
  EXPECT_EQ(loaded, chosen);
}

TEST_F(Config, SaveLeavesModeOwnerOnlyEvenOverALooserFile) {
  writeRaw("config.json", R"({"auth":{"email":"","key":"k"}})", 0644);
  // Makes sure the file really starts out looser; otherwise the 0600 below would prove nothing.
  ASSERT_EQ(modeOf(path("config.json")), 0644u);
  savePrefs(dir, Pref::model, builtinModels(), Choice{});
  EXPECT_EQ(modeOf(path("config.json")), 0600u);

  // With no file to replace, the mode can only come from the save itself.
  std::filesystem::remove(path("config.json"));
  saveAuth(dir, "", "k");
  EXPECT_EQ(modeOf(path("config.json")), 0600u);
}

// A save replaces the file rather than writing into it, so a read-only
// config.json (for any user: the folder is what must be writable) still takes
// the new preferences and keeps what it held.
TEST_F(Config, ReadOnlyFileIsReplacedWithNothingLost) {
  writeRaw("config.json", R"({"auth":{"email":"","key":"k"}})", 0400);
  EXPECT_TRUE(savePrefs(dir, Pref::effort, builtinModels(), Choice{.model = 0, .effort = 3}).ok());
  EXPECT_EQ(readRaw("config.json"), R"({"auth":{"email":"","key":"k"},"effort":"max"})");
  EXPECT_EQ(modeOf(path("config.json")), 0600u);
  EXPECT_EQ(savedToken(dir), "k");
}

// What the program started with stays readable in /proc/<pid>/environ after
// unsetenv: the probe takes the key as the program does and shows what is
// left there. The variable is given twice, as a hostile parent may.
TEST_F(Config, TakenEnvKeyLeavesNoCopyInTheProcessEnvironment) {
  const std::string probe = std::string(VELMAR_BINARY_DIR) + "/env_key_probe";
  ASSERT_TRUE(std::filesystem::exists(probe)) << "build the env_key_probe target first";
  const std::string first = "vk-velmar-firstCopyOfTheKey_0123456789";
  const std::string second = "vk-velmar-secondCopyOfTheKey_987654321";
  std::vector<std::string> env = {"HOME=" + home, "VELMAR_API_KEY=" + first, "LANG=C",
                                  "VELMAR_API_KEY=" + second};
  // These pointers lead into the strings of env, so env must not change before the execve; the
  // closing null pointer is what marks the end of the list.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(probe.c_str()), nullptr};

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execve(probe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string shown;
  char buf[4096];
  // The parent closed its own write end above, so read returns 0 once the probe has exited. The
  // pipe is emptied before waitpid, since a probe blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;

  // Of two variables with the same name the first one is the key in use.
  EXPECT_TRUE(shown.starts_with("@@key=" + first + "\n")) << shown;
  // The rest after the first line is the environment as the probe still sees it. Without a
  // newline, npos + 1 wraps round to 0 and the whole output is searched.
  const std::string left = shown.substr(shown.find('\n') + 1);
  EXPECT_NE(left.find("HOME=" + home + "\n"), std::string::npos) << left;
  EXPECT_NE(left.find("LANG=C\n"), std::string::npos) << left;
  for (const std::string& key : {first, second}) {
    // Looks for each run of keyRunMin characters, not just the whole key, so a partly wiped copy
    // is found as well. Adding on the left avoids the unsigned wrap that a subtraction could
    // bring.
    for (size_t i = 0; i + keyRunMin <= key.size(); ++i)
      EXPECT_EQ(left.find(key.substr(i, keyRunMin)), std::string::npos) << left;
  }
}

TEST_F(Config, FailingWriteLeavesTheOldFileWhole) {
  const std::string old =
      R"({"auth":{"email":"","key":")" + validKey20 + R"("},"model":"velmar-x1"})";
  writeRaw("config.json", old);
  // A child process with a 64-byte file size limit: the write of the large
  // new contents fails part-way, as on a full disk.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored above, so going past the limit makes write fail with EFBIG, whose text is
    // "File too large", instead of killing the child.
    struct rlimit lim {
      64, 64
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ConfigMap cfg = loadConfig(dir);
    setConfigValue(cfg, "big", std::string(100000, 'x'));
    const SaveResult r = saveConfig(dir, cfg);
    ::_exit(!r.ok() && r.path == path("config.json") && r.error == "File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure is reported with its file and reason";
  EXPECT_EQ(readRaw("config.json"), old);
  EXPECT_EQ(savedToken(dir), validKey20);
  // The half-written temporary file has to be gone too, not only the old contents intact.
  EXPECT_TRUE(strayFiles({"config.json"}).empty());
}

TEST_F(Config, ReadOnlyFolderLeavesTheOldFileWhole) {
  const std::string old = R"({"auth":{"email":"","key":"k"}})";
  writeRaw("config.json", old);
  // Permission bits do not bind the superuser: the saves run in a child that
  // has given up root, over files it owns.
  constexpr uid_t nobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    // The temporary folder around the home too, or the child cannot reach it.
    for (const auto& p : {sandbox.root().string(), home, dir, path("config.json")})
      ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
  }
  // Mode 0500 lets the child enter the folder and read it but create nothing there, and a
  // replacement needs a new file in the folder.
  ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused. Status 2
    // tells a failed switch apart from a save that behaved wrongly, which gives 1.
    if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(2);
    const SaveResult a = saveAuth(dir, "", validKey20);
    const SaveResult b = savePrefs(dir, Pref::model, builtinModels(), Choice{});
    ::_exit(!a.ok() && !b.ok() && a.error == "Permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "both saves fail and say why";
  ::chmod(dir.c_str(), 0700);
  EXPECT_EQ(readRaw("config.json"), old);
  EXPECT_TRUE(strayFiles({"config.json"}).empty());
}

TEST_F(Config, SaveIntoAMissingFolderIsIgnored) {
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(saveAuth(dir, "", "k").ok());  // must neither crash nor create the folder
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(savedToken(dir), "");
}

TEST_F(Config, ConcurrentSaversAlwaysLeaveValidJSON) {
  saveAuth(dir, "", validKey20);
  // Two writer processes and this one reading: every read must see a whole
  // object that still holds the key.
  std::vector<pid_t> kids;
  for (int w = 0; w < 2; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 100; ++i) {
        // Loading and saving are separate calls here, so one writer may drop the other's member.
        // The auth member survives because it is in whatever version either of them loads.
        ConfigMap cfg = loadConfig(dir);
        // The length jumps about, from 1998 at i = 54 to 35 at i = 55, so writing in place would
        // leave a tail or a gap for the reader to trip over.
        setConfigValue(cfg, "writer" + std::to_string(w),
                       std::string(static_cast<size_t>(i * 37 % 2000), 'a' + w));
        saveConfig(dir, cfg);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  // Bad reads are counted and judged only after both children have been waited for.
  int bad = 0;
  for (int i = 0; i < 300; ++i) {
    auto text = readRaw("config.json");
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("auth")) ++bad;
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(savedToken(dir), validKey20);
  EXPECT_EQ(modeOf(path("config.json")), 0600u);
  EXPECT_TRUE(strayFiles({"config.json", "state.lock"}).empty());
}

// Two copies of the program choosing at once: each save re-reads the file
// under the lock and sets only its own choice, so neither undoes the other.
TEST_F(Config, PreferencesOfTwoCopiesDoNotUndoEachOther) {
  saveAuth(dir, "", validKey20);
  std::vector<pid_t> kids;
  for (const Pref which : {Pref::model, Pref::effort}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < 60; ++i) {
        // Each ends on its last row: "velmar-x0.5" and "max".
        const Choice chosen{.model = i % 2, .effort = i % 2 == 0 ? 0 : 3};
        // The save stands to the left of &&, so it runs in each round even after one has failed,
        // and a single failure still decides the exit status.
        ok = savePrefs(dir, which, builtinModels(), chosen).ok() && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The model comes from one child and the effort from the other; a save that wrote back both of
  // its own choices, or an old copy of the file, could lose one of them.
  EXPECT_EQ(readRaw("config.json"), R"({"auth":{"email":"","key":")" + validKey20 +
                                        R"("},"effort":"max","model":"velmar-x0.5"})");
}

TEST(KeyPattern, Table) {
  struct Case {
    const char* name;
    std::string key;
    bool valid;
  };
  const std::string p = "vk-velmar-";
  // After the prefix come 20 to 128 letters, digits, underscores or hyphens, and nothing else. The
  // newline row catches a pattern whose end anchor lets a final newline through. In the NUL row 10
  // + 1 + 10 = 21 characters would be long enough, so only the NUL byte can be the reason to
  // refuse it.
  const Case cases[] = {
      {"20 characters", p + std::string(20, 'a'), true},
      {"19 characters", p + std::string(19, 'a'), false},
      {"128 characters", p + std::string(128, 'Z'), true},
      {"129 characters", p + std::string(129, 'Z'), false},
      {"all allowed kinds", p + "AZaz09_-AZaz09_-AZaz", true},
      {"a dot inside", p + "abcdefghij.klmnopqrst", false},
      {"a space inside", p + "abcdefghij klmnopqrst", false},
      {"leading space", " " + p + std::string(20, 'a'), false},
      {"trailing newline", p + std::string(20, 'a') + "\n", false},
      {"other prefix", "vk-vilmar-" + std::string(20, 'a'), false},
      {"upper-case prefix", "VK-VELMAR-" + std::string(20, 'a'), false},
      {"prefix missing", std::string(30, 'a'), false},
      {"non-ASCII letter", p + std::string(19, 'a') + "\xc3\xa9", false},
      {"prefix alone", p, false},
      {"empty", "", false},
      {"NUL inside", p + std::string(10, 'a') + std::string(1, '\0') + std::string(10, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(validKey(c.key), c.valid) << c.name;
}

TEST(MaskKey, Table) {
  struct Case {
    std::string key;
    std::string masked;
  };
  // A key with our prefix shows the prefix, an ellipsis (three bytes in UTF-8) and its last four
  // bytes. For "vk-velmar-ab" those four reach back into the prefix and give "r-ab"; the empty key
  // has none to show.
  const Case cases[] = {
      {"vk-velmar-abcdefghijklmnopqrst", "vk-velmar-\xe2\x80\xa6qrst"},
      {"vk-velmar-" + std::string(124, 'x') + "WXYZ", "vk-velmar-\xe2\x80\xa6WXYZ"},
      {"vk-velmar-ab", "vk-velmar-\xe2\x80\xa6r-ab"},
      {"", "vk-velmar-\xe2\x80\xa6"},
      // Another service's keys: its first three and last four bytes, or
      // nothing of a short one.
      {"sk-proj-0123456789abcdefWXYZ", "sk-\xe2\x80\xa6WXYZ"},
      {"sk-test-000", "\xe2\x80\xa6"},
      {"abcd", "\xe2\x80\xa6"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskKey(c.key), c.masked) << "key: " << c.key;
}

TEST_F(Config, DoLoginWithValidSavedKeyIsSilent) {
  testing::internal::CaptureStdout();
  std::string key = validKey20;
  // With no email saved the login is named by its masked key; once config.json has an email, that
  // is returned instead. The key handed in must come out unchanged, and no prompt may be printed.
  EXPECT_EQ(doLogin(dir, key, {}), "vk-velmar-\xe2\x80\xa6qrst");
  writeRaw("config.json", R"({"auth":{"email":"me@x.org","key":")" + validKey20 + R"("}})");
  EXPECT_EQ(doLogin(dir, key, {}), "me@x.org");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(key, validKey20);
}

// A model made without a data folder (an App of a test, say) reads and
// writes nothing, and above all nothing at the root of the file system.
TEST(DataFolder, WithoutOneNothingIsReadOrWritten) {
  const std::vector<std::string> atRoot = {"/config.json", "/usage.json", "/history", "/sessions"};
  // Remembers what was at the root already, so that a file which belongs to the machine is neither
  // blamed on the calls below nor removed.
  std::vector<bool> before;
  for (const auto& p : atRoot) before.push_back(std::filesystem::exists(p));
  // An empty folder name joined with "/config.json" would give a path at the root, which is why
  // these calls must refuse before they build one.
  EXPECT_FALSE(saveConfig("", {{"theme", "dark"}}).ok());
  EXPECT_TRUE(loadConfig("").empty());
  EXPECT_FALSE(saveUsage("", 5, "2026-12-16").ok());
  EXPECT_EQ(loadUsage("", "2026-12-16").first, 0);
  EXPECT_FALSE(appendHistory("", "a line", "").ok());
  EXPECT_TRUE(loadHistory("").empty());
  EXPECT_FALSE(sessionlog::Writer::create("", "00aa11bb22cc").second.ok());
  for (size_t i = 0; i < atRoot.size(); ++i) {
    if (before[i] || !std::filesystem::exists(atRoot[i])) continue;
    ADD_FAILURE() << atRoot[i] << " was made";
    std::filesystem::remove_all(atRoot[i]);
  }
}

TEST(KeyFits, AnotherServiceTakesAnyPlainKeyOrNone) {
  struct Case {
    const char* name;
    std::string key;
    bool builtin, fits;
  };
  // The built-in service takes only keys of our own pattern. Elsewhere an empty key means none is
  // needed, and any other may have up to 4096 bytes from "!" (0x21) to "~" (0x7E), which leaves
  // out spaces, controls and non-ASCII; our own keys fit there too.
  const Case cases[] = {
      {"ours, built-in", "vk-velmar-" + std::string(20, 'a'), true, true},
      {"another's, built-in", "sk-test-000", true, false},
      {"empty, built-in", "", true, false},
      {"another's", "sk-test-000", false, true},
      {"ours elsewhere", "vk-velmar-" + std::string(20, 'a'), false, true},
      {"empty: no key", "", false, true},
      {"all printable", "!~{}[]$#@%^&*()=+:;'\"<>,.?/|\\`", false, true},
      {"4096 bytes", std::string(4096, 'k'), false, true},
      {"4097 bytes", std::string(4097, 'k'), false, false},
      {"a space", "sk test", false, false},
      {"a tab", "sk\ttest", false, false},
      {"a control", "sk\x1btest", false, false},
      {"non-ASCII", "sk-t\xc3\xa9st", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(keyFits(c.key, c.builtin), c.fits) << c.name;
}

TEST_F(Config, TheBudgetAndAutoCompactAreSettings) {
  struct Case {
    std::string config;
    int64_t budget;
    bool note;
    int64_t autoCompact;
  };
  // A budget has to be a whole number of at least 0; otherwise 35000 applies and a note says so.
  // Zero is a value of its own, not a missing one. For autoCompact, false means 0, true means the
  // default 85, and 101 is out of range and falls back to 85.
  const Case cases[] = {
      {"{}", 35000, false, 85},
      {R"({"budget":0,"autoCompact":0})", 0, false, 0},
      {R"({"budget":100000,"autoCompact":70})", 100000, false, 70},
      {R"({"budget":-5,"autoCompact":false})", 35000, true, 0},
      {R"({"budget":"lots","autoCompact":true})", 35000, true, 85},
      {R"({"budget":1.5,"autoCompact":101})", 35000, true, 85},
  };
  for (const auto& c : cases) {
    writeRaw("config.json", c.config);
    const BudgetSetting b = readBudget(dir);
    EXPECT_EQ(b.limit, c.budget) << c.config;
    // Only whether there is a note is compared, so its wording can change freely.
    EXPECT_EQ(!b.note.empty(), c.note) << c.config;
    EXPECT_EQ(readAutoCompact(dir), c.autoCompact) << c.config;
  }
}

}  // namespace
