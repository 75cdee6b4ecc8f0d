#include "state/config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/catalog.h"
#include "state/settings.h"
#include "state_env.h"

namespace {

using Config = TempHome;

const std::string validKey20 = "vk-velmar-abcdefghijklmnopqrst";

TEST_F(Config, DataDirIsHomeDotVelmarCreatedOwnerOnly) {
  EXPECT_EQ(dataDir(), home + "/.velmar");
  EXPECT_EQ(modeOf(dir) & 0777, 0700u);
}

TEST_F(Config, DataDirCreatesMissingParentsOwnerOnly) {
  std::string deep = home + "/a/b";
  ::setenv("HOME", deep.c_str(), 1);
  initDataDir();
  EXPECT_EQ(dataDir(), deep + "/.velmar");
  EXPECT_EQ(modeOf(home + "/a") & 0777, 0700u);
  EXPECT_EQ(modeOf(deep) & 0777, 0700u);
  EXPECT_EQ(modeOf(deep + "/.velmar") & 0777, 0700u);
}

TEST_F(Config, DataDirFollowsHomeWithTrailingSlash) {
  std::string withSlash = home + "/";
  ::setenv("HOME", withSlash.c_str(), 1);
  initDataDir();
  EXPECT_EQ(dataDir(), home + "/.velmar");
}

TEST_F(Config, LoadConfigMissingFileIsEmpty) { EXPECT_TRUE(loadConfig().empty()); }

TEST_F(Config, LoadConfigTreatsNonObjectsAsEmpty) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"empty file", ""},           {"cut short", "{\"auth\":{\"key\":"},
      {"null", "null"},             {"array", "[{\"model\":\"velmar-x0.5\"}]"},
      {"number", "42"},             {"string", "\"{}\""},
      {"trailing junk", "{} {}"},   {"not json", "model=velmar-x0.5"},
  };
  for (const auto& c : cases) {
    writeRaw("config.json", c.text);
    EXPECT_TRUE(loadConfig().empty()) << c.name;
  }
}

TEST_F(Config, LoadConfigReadsEveryMember) {
  writeRaw("config.json", R"({"auth":{"email":"","key":"k"},"model":"velmar-x1","x":[1,null]})");
  ConfigMap cfg = loadConfig();
  ASSERT_EQ(cfg.size(), 3u);
  EXPECT_EQ(cfg["model"], "velmar-x1");
  EXPECT_EQ(cfg["x"].dump(), "[1,null]");
}

TEST_F(Config, SavedTokenAndEmailTable) {
  struct Case {
    const char* name;
    const char* text;
    const char* token;
    const char* email;
  };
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
    EXPECT_EQ(savedToken(), c.token) << c.name;
    EXPECT_EQ(savedEmail(), c.email) << c.name;
  }
  std::filesystem::remove(path("config.json"));
  EXPECT_EQ(savedToken(), "");
  EXPECT_EQ(savedEmail(), "");
}

TEST_F(Config, SaveConfigWritesCompactSortedJSONWithoutNewline) {
  ConfigMap cfg;
  cfg["zeta"] = nlohmann::json::parse(R"({"y":1,"x":[true,null]})");
  cfg["Zed"] = "upper";
  cfg["alpha"] = 1.5;
  cfg["\xc3\xa9t\xc3\xa9"] = "summer";
  saveConfig(cfg);
  EXPECT_EQ(readRaw("config.json"),
            "{\"Zed\":\"upper\",\"alpha\":1.5,\"zeta\":{\"x\":[true,null],\"y\":1},"
            "\"\xc3\xa9t\xc3\xa9\":\"summer\"}");
}

TEST_F(Config, SaveAuthKeepsOtherMembersAndReplacesAuthWhole) {
  writeRaw("config.json",
           R"({"zeta":[1,2],"model":"velmar-x0.5","auth":{"email":"a@b","key":"old","extra":1},"alpha":{"n":null},"effort":"max"})");
  saveAuth("", validKey20);
  EXPECT_EQ(readRaw("config.json"), R"({"alpha":{"n":null},"auth":{"email":"","key":")" + validKey20 +
                                        R"("},"effort":"max","model":"velmar-x0.5","zeta":[1,2]})");
}

TEST_F(Config, SaveAuthOverMalformedFileWritesOnlyAuth) {
  for (const char* text : {"null", "[1,2,3]", "{broken"}) {
    writeRaw("config.json", text);
    saveAuth("me@x.org", "k");
    EXPECT_EQ(readRaw("config.json"), R"({"auth":{"email":"me@x.org","key":"k"}})") << text;
  }
}

TEST_F(Config, LoadPrefsTable) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    int64_t model;
    int64_t effort;
  };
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
    modelIdx = 0;
    effortIdx = 1;
    std::filesystem::remove(path("config.json"));
    if (c.text) writeRaw("config.json", c.text);
    loadPrefs();
    EXPECT_EQ(modelIdx.load(), c.model) << c.name;
    EXPECT_EQ(effortIdx.load(), c.effort) << c.name;
  }
  modelIdx = 0;
  effortIdx = 1;
}

TEST_F(Config, SavePrefsStoresNamesAndKeepsTheRest) {
  writeRaw("config.json", R"({"auth":{"email":"","key":"k"},"theme":"dark","model":7})");
  modelIdx = 1;
  effortIdx = 3;
  savePrefs();
  EXPECT_EQ(readRaw("config.json"),
            R"({"auth":{"email":"","key":"k"},"effort":"max","model":"velmar-x0.5","theme":"dark"})");
  modelIdx = 0;
  effortIdx = 1;
  loadPrefs();
  EXPECT_EQ(modelIdx.load(), 1);
  EXPECT_EQ(effortIdx.load(), 3);
  modelIdx = 0;
  effortIdx = 1;
}

TEST_F(Config, SaveLeavesModeOwnerOnlyEvenOverALooserFile) {
  writeRaw("config.json", R"({"auth":{"email":"","key":"k"}})", 0644);
  ASSERT_EQ(modeOf(path("config.json")), 0644u);
  savePrefs();
  EXPECT_EQ(modeOf(path("config.json")), 0600u);

  std::filesystem::remove(path("config.json"));
  saveAuth("", "k");
  EXPECT_EQ(modeOf(path("config.json")), 0600u);
  modelIdx = 0;
  effortIdx = 1;
}

// A save replaces the file rather than writing into it, so a read-only
// config.json (for any user: the folder is what must be writable) still takes
// the new preferences and keeps what it held.
TEST_F(Config, ReadOnlyFileIsReplacedWithNothingLost) {
  writeRaw("config.json", R"({"auth":{"email":"","key":"k"}})", 0400);
  effortIdx = 3;
  savePrefs();
  EXPECT_EQ(readRaw("config.json"),
            R"({"auth":{"email":"","key":"k"},"effort":"max","model":"velmar-x1"})");
  EXPECT_EQ(modeOf(path("config.json")), 0600u);
  EXPECT_EQ(savedToken(), "k");
  effortIdx = 1;
}

TEST_F(Config, FailingWriteLeavesTheOldFileWhole) {
  const std::string old = R"({"auth":{"email":"","key":")" + validKey20 + R"("},"model":"velmar-x1"})";
  writeRaw("config.json", old);
  // A child process with a 64-byte file size limit: the write of the large
  // new contents fails part-way, as on a full disk.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {64, 64};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ConfigMap cfg = loadConfig();
    cfg["big"] = std::string(100000, 'x');
    saveConfig(cfg);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(readRaw("config.json"), old);
  EXPECT_EQ(savedToken(), validKey20);
  EXPECT_TRUE(strayFiles({"config.json"}).empty());
}

TEST_F(Config, ReadOnlyFolderLeavesTheOldFileWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the superuser";
  const std::string old = R"({"auth":{"email":"","key":"k"}})";
  writeRaw("config.json", old);
  ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
  saveAuth("", validKey20);
  savePrefs();
  ::chmod(dir.c_str(), 0700);
  EXPECT_EQ(readRaw("config.json"), old);
  EXPECT_TRUE(strayFiles({"config.json"}).empty());
}

TEST_F(Config, SaveIntoAMissingFolderIsIgnored) {
  std::filesystem::remove_all(dir);
  saveAuth("", "k");  // must neither crash nor create the folder
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(savedToken(), "");
}

TEST_F(Config, ConcurrentSaversAlwaysLeaveValidJSON) {
  saveAuth("", validKey20);
  // Two writer processes and this one reading: every read must see a whole
  // object that still holds the key.
  std::vector<pid_t> kids;
  for (int w = 0; w < 2; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 100; ++i) {
        ConfigMap cfg = loadConfig();
        cfg["writer" + std::to_string(w)] = std::string(static_cast<size_t>(i * 37 % 2000), 'a' + w);
        saveConfig(cfg);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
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
  EXPECT_EQ(savedToken(), validKey20);
  EXPECT_EQ(modeOf(path("config.json")), 0600u);
  EXPECT_TRUE(strayFiles({"config.json"}).empty());
}

TEST(KeyPattern, Table) {
  struct Case {
    const char* name;
    std::string key;
    bool valid;
  };
  const std::string p = "vk-velmar-";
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
  const Case cases[] = {
      {"vk-velmar-abcdefghijklmnopqrst", "vk-velmar-\xe2\x80\xa6qrst"},
      {"vk-velmar-" + std::string(124, 'x') + "WXYZ", "vk-velmar-\xe2\x80\xa6WXYZ"},
      {"abcd", "vk-velmar-\xe2\x80\xa6" "abcd"},
      {"abc", "vk-velmar-\xe2\x80\xa6"},
      {"", "vk-velmar-\xe2\x80\xa6"},
      {"other-key-1234", "vk-velmar-\xe2\x80\xa6" "1234"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskKey(c.key), c.masked) << "key: " << c.key;
}

TEST_F(Config, DoLoginWithValidSavedKeyIsSilent) {
  testing::internal::CaptureStdout();
  apiKey = validKey20;
  EXPECT_EQ(doLogin(), "vk-velmar-\xe2\x80\xa6qrst");
  writeRaw("config.json", R"({"auth":{"email":"me@x.org","key":")" + validKey20 + R"("}})");
  EXPECT_EQ(doLogin(), "me@x.org");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  apiKey.clear();
}

}  // namespace
