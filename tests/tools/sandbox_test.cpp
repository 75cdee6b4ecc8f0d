// The sandbox as the kernel enforces it on real commands: confined writes,
// the temporary folder and harmless devices still open, no network but Unix
// sockets offline, nothing changed when it is off; and a mode the kernel
// cannot enforce is refused, never run unconfined.
#include "tools/sandbox.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tools/runner.h"
#include "tools_env.h"

namespace {

const std::string netProbe = std::string(VELMAR_BINARY_DIR) + "/net_probe";

ToolCall bash(std::string cmd) {
  return ToolCall{"bash", std::move(cmd), "", "", ""};
}

TEST(SandboxChoice, Table) {
  using S = SandboxSources;
  struct Case {
    const char* name;
    S sources;
    std::variant<SandboxMode, std::string> want;
  };
  const Case cases[] = {
      {"nothing chosen", S{}, SandboxMode::off},
      {"config", S{{}, {}, "workspace"}, SandboxMode::workspace},
      {"environment over config", S{{}, "workspace-offline", "off"}, SandboxMode::workspaceOffline},
      {"flag over both", S{"off", "workspace", "workspace"}, SandboxMode::off},
      {"unknown flag", S{"Workspace", {}, {}},
       std::string("unknown sandbox mode \"Workspace\" in --sandbox (choose off, workspace or "
                   "workspace-offline)")},
      {"unknown in the environment, shown safely", S{{}, "x\x1b[2J", {}},
       std::string("unknown sandbox mode \"x\\x1b[2J\" in VELMAR_SANDBOX (choose off, workspace or "
                   "workspace-offline)")},
      {"unknown in config.json", S{{}, {}, ""},
       std::string("unknown sandbox mode \"\" in config.json (choose off, workspace or "
                   "workspace-offline)")},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseSandbox(c.sources), c.want) << c.name;
}

TEST(SandboxRefusal, Table) {
  struct Case {
    SandboxMode mode;
    KernelSupport kernel;
    std::optional<std::string> want;
  };
  const std::string noLandlock =
      " cannot be enforced: this kernel offers no Landlock (Linux 5.13 or later, with Landlock "
      "enabled)";
  const Case cases[] = {
      {SandboxMode::off, {0, false}, std::nullopt},
      {SandboxMode::workspace, {1, false}, std::nullopt},
      {SandboxMode::workspaceOffline, {7, true}, std::nullopt},
      {SandboxMode::workspace, {0, true}, "the sandbox mode workspace" + noLandlock},
      {SandboxMode::workspaceOffline, {0, true}, "the sandbox mode workspace-offline" + noLandlock},
      {SandboxMode::workspaceOffline,
       {3, false},
       "the sandbox mode workspace-offline cannot be enforced: this kernel cannot filter system "
       "calls (seccomp)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sandboxRefusal(c.mode, c.kernel), c.want) << sandboxName(c.mode);
  for (const auto m : {SandboxMode::off, SandboxMode::workspace, SandboxMode::workspaceOffline}) {
    EXPECT_EQ(parseSandboxMode(sandboxName(m)), m);
  }
}

class Sandboxed : public ToolsEnv {
 protected:
  void SetUp() override {
    ToolsEnv::SetUp();
    kernel = probeKernel();
    if (kernel.landlockAbi < 1 || !kernel.seccomp) GTEST_SKIP() << "no Landlock or seccomp here";
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr) oldTmp = tmp;
    // Everything of the test lies in the system's temporary folder, which a
    // command may write to; a folder of its own stands in for it.
    tmpDir = root + "/tmp";
    ASSERT_EQ(::mkdir(tmpDir.c_str(), 0700), 0);
    ::setenv("TMPDIR", tmpDir.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp) {
      ::setenv("TMPDIR", oldTmp->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    ToolsEnv::TearDown();
  }

  // The context of a run in `mode` on this kernel.
  ToolContext in(SandboxMode mode) const {
    ToolContext c = ctx;
    c.sandbox = Sandbox{mode, kernel.landlockAbi};
    return c;
  }
  ToolResult run(SandboxMode mode, const std::string& cmd) { return runTool(bash(cmd), in(mode)); }

  KernelSupport kernel;
  std::string tmpDir;
  std::optional<std::string> oldTmp;
};

TEST_F(Sandboxed, WorkspaceWritesOnlyInsideTheFolder) {
  ASSERT_EQ(::symlink(outside.c_str(), (work + "/out").c_str()), 0);
  struct Case {
    const char* cmd;
    bool ok;
    const char* out;
  };
  const Case cases[] = {
      {"echo x > inside.txt && mkdir sub && mv inside.txt sub/ && rm -r sub", true, ""},
      {"echo x > \"$HOME/outside.txt\"", false, "Permission denied"},
      {"echo x > out/through-link.txt", false, "Permission denied"},
      {"touch out/touched", false, "Permission denied"},
      {"f=$(mktemp) && echo x > \"$f\" && rm \"$f\"", true, ""},
      {"echo x > /dev/null && head -c 4 /dev/zero | wc -c", true, "4\n"},
      {"cat inside-reads.txt", true, "read me\n"},
      {"cat \"$HOME/.velmar/audit.log\" > /dev/null", true, ""},
  };
  writeFile(work + "/inside-reads.txt", "read me\n");
  for (const auto& c : cases) {
    const ToolResult r = run(SandboxMode::workspace, c.cmd);
    EXPECT_EQ(r.ok, c.ok) << c.cmd << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.cmd << "\n" << r.out;
  }
  EXPECT_FALSE(exists(home + "/outside.txt"));
  EXPECT_FALSE(exists(outside + "/through-link.txt"));
  EXPECT_FALSE(exists(outside + "/touched"));
  // The program's own files are never confined: every run was audited.
  EXPECT_EQ(auditLines().size(), std::size(cases));
  // Off is as before: the same write outside goes through.
  EXPECT_TRUE(run(SandboxMode::off, "echo x > \"$HOME/outside.txt\"").ok);
  EXPECT_TRUE(exists(home + "/outside.txt"));
}

// A working folder in the temporary folder can be renamed by the commands
// themselves, and its name given to a link to a folder outside. Neither the
// next command's rules nor the write tool may follow the name there.
TEST_F(Sandboxed, AWorkingFolderSwappedForALinkIsNotFollowed) {
  const std::string folder = tmpDir + "/work";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chdir(folder.c_str()), 0);
  ctx.workDir = folder;
  ctx.workDirId = dirIdOf(folder);
  const auto writeCall = [&](const std::string& path) {
    return runTool(ToolCall{"write", "", "", path, "x"}, in(SandboxMode::workspace));
  };
  ASSERT_TRUE(writeCall(folder + "/before.txt").ok);

  const ToolResult swap =
      run(SandboxMode::workspace, "cd .. && mv work work.old && ln -s '" + outside + "' work");
  ASSERT_TRUE(swap.ok) << swap.out;
  const ToolResult shell = run(SandboxMode::workspace, "echo x > '" + outside + "/by-shell.txt'");
  EXPECT_FALSE(shell.ok);
  EXPECT_EQ(shell.out,
            "sandbox: the working folder " + folder + " was moved or replaced; nothing was run");
  const ToolResult write = writeCall(folder + "/by-write.txt");
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.out, "refusing to write outside working directory: " + folder + "/by-write.txt");
  EXPECT_FALSE(exists(outside + "/by-shell.txt"));
  EXPECT_FALSE(exists(outside + "/by-write.txt"));
  EXPECT_TRUE(exists(tmpDir + "/work.old/before.txt"));
}

TEST_F(Sandboxed, TheTemporaryFolderIsTmpdirOrElseTmp) {
  EXPECT_TRUE(run(SandboxMode::workspace, "echo x > \"$TMPDIR/t\"").ok);
  EXPECT_EQ(readFile(tmpDir + "/t"), "x\n");
  // With TMPDIR set, /tmp is not the temporary folder.
  const std::string probe = "/tmp/velmar-sandbox-" + std::to_string(::getpid());
  EXPECT_FALSE(run(SandboxMode::workspace, "touch " + probe).ok);
  EXPECT_FALSE(exists(probe));
  ::unsetenv("TMPDIR");
  EXPECT_TRUE(run(SandboxMode::workspace, "touch " + probe + " && rm " + probe).ok);
}

// A listener on 127.0.0.1 for the commands to try; nothing is accepted, the
// connection completes in the backlog.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(Sandboxed, OfflineAllowsOnlyUnixSockets) {
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  const std::string tcp = netProbe + " tcp " + std::to_string(listener.port());
  struct Case {
    SandboxMode mode;
    std::string cmd;
    ToolResult want;
  };
  const Case cases[] = {
      {SandboxMode::workspaceOffline, tcp, {false, "tcp: Permission denied\n"}},
      {SandboxMode::workspaceOffline, netProbe + " udp", {false, "udp: Permission denied\n"}},
      {SandboxMode::workspaceOffline, netProbe + " unix", {true, "unix: ok\n"}},
      {SandboxMode::workspaceOffline, "echo x > \"$HOME/offline.txt\"", {false, ""}},
      {SandboxMode::workspace, tcp, {true, "tcp: ok\n"}},
      {SandboxMode::off, tcp, {true, "tcp: ok\n"}},
  };
  for (const auto& c : cases) {
    const ToolResult r = run(c.mode, c.cmd);
    EXPECT_EQ(r.ok, c.want.ok) << sandboxName(c.mode) << ": " << c.cmd << "\n" << r.out;
    if (!c.want.out.empty()) {
      EXPECT_EQ(r.out, c.want.out) << sandboxName(c.mode) << ": " << c.cmd;
    }
  }
  EXPECT_FALSE(exists(home + "/offline.txt"));
}

}  // namespace

#if defined(__x86_64__)
// A 32-bit program asks for its sockets through the 32-bit system calls:
// offline, neither the multiplexed socketcall nor the direct call gives it
// one. Without the sandbox both work (where the kernel runs 32-bit code).
TEST_F(Sandboxed, OfflineDeniesTheSocketsOf32BitCode) {
  const ToolResult plain = run(SandboxMode::off, netProbe + " socket32");
  if (!plain.ok) GTEST_SKIP() << "this kernel runs no 32-bit code: " << plain.out;
  for (const std::string kind : {"socketcall", "socket32"}) {
    const ToolResult off = run(SandboxMode::off, netProbe + " " + kind);
    EXPECT_EQ(off.out, kind + ": ok\n");
    const ToolResult offline = run(SandboxMode::workspaceOffline, netProbe + " " + kind);
    EXPECT_FALSE(offline.ok);
    EXPECT_EQ(offline.out, kind + ": Permission denied\n");
  }
}
#endif

// The program keeps itself from being dumped, and a credential change does
// too; an ordinary user's commands must still get mounts of their own then.
TEST(SandboxProbe, AnOrdinaryUserThatCannotBeDumpedStillGetsMountsOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user";
  if (!probeKernel().ownMounts) GTEST_SKIP() << "no mount namespace here";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // Where an ordinary user gets no user namespace at all (some kernels,
    // containers, a threaded sanitizer runtime), there is nothing to check.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (!probeKernel().ownMounts) ::_exit(3);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::_exit(probeKernel().ownMounts ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no user namespace for an ordinary user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no mounts of its own; 2: could not become uid 65534";
}

// Landlock leaves the mode, owner, times and extended attributes of files
// free; a confined command must still not change them outside its folders,
// nor in the data folder even where that lies in one: a config.json made
// unreadable would have turned the sandbox off for the next start.
TEST_F(Sandboxed, NoMetadataChangesOutsideTheWritableFolders) {
  if (!kernel.ownMounts) GTEST_SKIP() << "no mount namespace for a command here";
  // A data folder inside the temporary folder, which commands may write to.
  const std::string data = tmpDir + "/data";
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  writeFile(data + "/config.json", "{\"sandbox\":\"workspace\"}", 0600);
  writeFile(outside + "/file", "x");
  writeFile(work + "/mine", "x");
  ToolContext c = in(SandboxMode::workspace);
  c.sandbox.readOnlyOutside = true;
  c.dataDir = data;
  const std::string attacks[] = {
      "chmod 000 '" + data + "/config.json'",
      "chmod 000 '" + data + "'",
      "chmod 000 '" + outside + "/file'",
      "chmod 000 \"$HOME\"",
      "chown 65534 '" + outside + "/file'",
      "touch -d 2000-01-01 '" + outside + "/file'",
      "touch -d 2000-01-01 '" + data + "/config.json'",
      "echo y > '" + data + "/config.json'",
  };
  struct stat before {};
  ASSERT_EQ(::stat((outside + "/file").c_str(), &before), 0);
  for (const auto& cmd : attacks) {
    const ToolResult r = runTool(bash(cmd), c);
    EXPECT_FALSE(r.ok) << cmd << "\n" << r.out;
  }
  struct stat after {};
  ASSERT_EQ(::stat((outside + "/file").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  ASSERT_EQ(::stat((data + "/config.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600U);
  EXPECT_EQ(readFile(data + "/config.json"), "{\"sandbox\":\"workspace\"}");
  // Inside the writable folders everything still goes.
  const ToolResult own = runTool(
      bash("chmod 700 mine && touch -d 2000-01-01 mine && f=$(mktemp) && chmod 600 \"$f\" && "
           "echo x > /dev/null && rm \"$f\""),
      c);
  EXPECT_TRUE(own.ok) << own.out;
}

// A confined command may signal the processes it started, but nothing
// outside its own tree: not the program, not another process of the user.
TEST_F(Sandboxed, SignalsReachOnlyTheCommandsOwnTree) {
  if (kernel.landlockAbi < 6) GTEST_SKIP() << "Landlock ABI " << kernel.landlockAbi << " < 6";
  const pid_t outsider = ::fork();
  ASSERT_GE(outsider, 0);
  if (outsider == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string target = std::to_string(outsider);
  for (const auto mode : {SandboxMode::workspace, SandboxMode::workspaceOffline}) {
    const ToolResult r = run(mode, "kill -TERM " + target + "; kill -USR1 $PPID; echo \"$?\"");
    EXPECT_NE(r.out.find("Operation not permitted"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("1\n")) << r.out;
    EXPECT_TRUE(run(mode, "sleep 30 & kill $! && wait $!; echo $?").out.ends_with("143\n"));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(outsider, &status, WNOHANG), 0) << "the outsider was ended";
  ::kill(outsider, SIGKILL);
  ::waitpid(outsider, &status, 0);
}
