// The audit log is a record, not a target: it is written only to a regular
// file of its own (never through a link or into a device), a record that
// does not fit leaves no torn line, and nothing in a record can drive the
// terminal of whoever reads the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/runner.h"
#include "tools_env.h"

namespace {

ToolCall bash(std::string cmd) {
  return ToolCall{"bash", std::move(cmd), "", "", ""};
}

class Audit : public ToolsEnv {};

TEST_F(Audit, TerminalControlsAreEscaped) {
  struct Case {
    const char* name;
    std::string arg;
    std::string want;  // the "arg" member as written
  };
  const Case cases[] = {
      {"C1 controls",
       "a\xC2\x80"
       "b\xC2\x9B"
       "c\xC2\x9F",
       R"(a\u0080b\u009bc\u009f)"},
      {"bidirectional embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAEgnp.exe",
       R"(\u202a\u202egnp.exe)"},
      {"bidirectional isolates", "\xE2\x81\xA6x\xE2\x81\xA9", R"(\u2066x\u2069)"},
      {"neighbours pass as they are", "\xC2\xA0\xE2\x80\xAF\xE2\x81\xAA",
       "\xC2\xA0\xE2\x80\xAF\xE2\x81\xAA"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(auditLog(dataDir, "bash", c.arg, true, ""), std::nullopt) << c.name;
    const auto lines = auditLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("{\"arg\":\"" + c.want + "\",\"ok\":true,"))
        << c.name << lines.back();
    // Still JSON that decodes to the text logged.
    EXPECT_EQ(nlohmann::json::parse(lines.back())["arg"], c.arg) << c.name;
  }
}

TEST_F(Audit, OnlyARegularFileIsWritten) {
  const std::string decoy = outside + "/decoy";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* why;
  };
  const Case cases[] = {
      {"link to /dev/null",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); },
       "it is a symbolic link"},
      {"link to a decoy",
       [&](const std::string& p) {
         writeFile(decoy, "decoy\n");
         ASSERT_EQ(::symlink(decoy.c_str(), p.c_str()), 0);
       },
       "it is a symbolic link"},
      {"dangling link",
       [&](const std::string& p) {
         ASSERT_EQ(::symlink((outside + "/new").c_str(), p.c_str()), 0);
       },
       "it is a symbolic link"},
      {"FIFO without a reader",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "No such device or address"},
      {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(auditPath());
    c.make(auditPath());
    const ToolResult r = runTool(bash("echo hi"), ctx);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "hi\n");
    EXPECT_EQ(r.auditErr, "audit log " + auditPath() + " not written: " + c.why);
  }
  EXPECT_EQ(readFile(decoy), "decoy\n");
  EXPECT_FALSE(exists(outside + "/new"));
}

// Runs in a child whose files may grow only 20 bytes more, the way a full
// disk stops a write part-way; reports through its exit status.
int tornInChild(const std::string& dataDir) {
  const std::string path = dataDir + "/audit.log";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 10;
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  ::getrlimit(RLIMIT_FSIZE, &lim);
  const rlim_t old = lim.rlim_cur;
  lim.rlim_cur = static_cast<rlim_t>(st.st_size) + 20;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 11;
  const auto err =
      auditLog(dataDir, "bash", "a command too long to fit in twenty bytes", true, "");
  if (!err || !RE2::PartialMatch(*err, R"(not written: only 20 of its \d+ bytes fit)")) return 12;
  lim.rlim_cur = old;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 13;
  if (auditLog(dataDir, "bash", "after", true, "")) return 14;
  return 0;
}

TEST_F(Audit, ARecordThatDoesNotFitLeavesNoTornLine) {
  ASSERT_EQ(auditLog(dataDir, "bash", "before", true, ""), std::nullopt);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(tornInChild(dataDir));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto lines = auditLines();
  ASSERT_EQ(lines.size(), 2u) << readFile(auditPath());
  EXPECT_EQ(nlohmann::json::parse(lines[0])["arg"], "before");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["arg"], "after");
}

}  // namespace
