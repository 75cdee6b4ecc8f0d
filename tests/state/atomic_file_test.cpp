// Whole-file replacement under faults: a writer killed while it writes the
// new contents leaves no temporary file beside the old one, and what an
// earlier crash left of a name goes with the next write of that name.
#include "state/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox.ok());
    dirFd = ::open(sandbox.work().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
  }
  void TearDown() override {
    if (dirFd >= 0) ::close(dirFd);
  }

  testsupport::TempHome sandbox{"atomic"};
  int dirFd = -1;
};

// The writer is killed by the kernel itself at the moment its temporary
// file passes 64 KiB (SIGXFSZ from a file size limit), half-way through
// writing 1 MiB: the folder holds the old file alone.
TEST_F(AtomicFile, AWriterKilledWhileWritingLeavesNoTemporaryFile) {
  testsupport::writeFile(sandbox.work() / "big.txt", "old\n", 0644);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    struct rlimit lim {64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    statefile::replaceFileAt(dirFd, "big.txt", std::string(1 << 20, 'x'), 0644,
                             statefile::ModeRule::lessUmask);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
      << "the writer was not killed mid-write";
  EXPECT_EQ(namesIn(sandbox.work()), std::vector<std::string>{"big.txt"});
  EXPECT_EQ(testsupport::readFile(sandbox.work() / "big.txt"), "old\n");
}

// Leftovers of a crash (as this version names them and as earlier ones
// did) go with the next write of their name; another name's stay.
TEST_F(AtomicFile, TheNextWriteOfANameRemovesItsLeftovers) {
  const std::vector<std::string> mine = {statefile::tempPrefix("a.txt") + "abcd1234",
                                         ".a.txt.tmp.zz99yy88"};
  const std::string others = statefile::tempPrefix("b.txt") + "abcd1234";
  for (const auto& n : mine) testsupport::writeFile(sandbox.work() / n, "torn", 0600);
  testsupport::writeFile(sandbox.work() / others, "torn", 0600);
  ASSERT_EQ(statefile::replaceFileAt(dirFd, "a.txt", "new\n", 0644), 0);
  EXPECT_EQ(namesIn(sandbox.work()), (std::vector<std::string>{others, "a.txt"}));
  EXPECT_EQ(testsupport::readFile(sandbox.work() / "a.txt"), "new\n");
  EXPECT_EQ(fs::status(sandbox.work() / "a.txt").permissions() & fs::perms::all,
            fs::perms(0644));
}

}  // namespace
