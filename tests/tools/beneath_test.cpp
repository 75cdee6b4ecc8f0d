// Where a write lands, resolved from a descriptor of the working folder: by
// the kernel (openat2 beneath the folder) and by the walk that stands in for
// it on older kernels, with the same answers; a folder swapped for a link
// while writes run never leads one outside; a write replaces the file, so a
// hard link to a file outside keeps its contents and a failed write leaves
// the old file whole.
#include "tools/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "state/atomic_file.h"
#include "tools/runner.h"
#include "tools_env.h"

namespace {

ToolCall writeCall(std::string path, std::string content) {
  return ToolCall{"write", "", "", std::move(path), std::move(content)};
}

std::string refusal(const std::string& path) {
  return "refusing to write outside working directory: " + path;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

ino_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

class Beneath : public ToolsEnv {
 protected:
  // Opens the working folder as the write tool does.
  int rootFd() const { return ::open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }
};

TEST_F(Beneath, BothResolversAgree) {
  ASSERT_EQ(::mkdir((work + "/sub").c_str(), 0755), 0);
  writeFile(work + "/afile", "x");
  ASSERT_EQ(::symlink("sub", (work + "/subl").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (work + "/out").c_str()), 0);
  ASSERT_EQ(::symlink((work + "/sub").c_str(), (work + "/absin").c_str()), 0);
  ASSERT_EQ(::symlink("sub/real", (work + "/flink").c_str()), 0);
  ASSERT_EQ(::symlink("../../outside/x", (work + "/sub/up").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (work + "/loop").c_str()), 0);

  struct Case {
    const char* rel;
    const char* dir;  // where it lands, relative to work; "" when it does not
    const char* name;
    bool escapes;
    int err;
  };
  const Case cases[] = {
      {"a.txt", ".", "a.txt", false, 0},   {"sub/a", "sub", "a", false, 0},
      {"subl/a", "sub", "a", false, 0},    {"sub/../a", ".", "a", false, 0},
      {"subl/../a", ".", "a", false, 0},   {"absin/a", "sub", "a", false, 0},
      {"flink", "sub", "real", false, 0},  {"out/a", "", "", true, 0},
      {"../a", "", "", true, 0},           {"sub/../../a", "", "", true, 0},
      {"sub/up", "", "", true, 0},         {"missing/a", "", "", false, ENOENT},
      {"afile/x", "", "", false, ENOTDIR}, {"loop", "", "", false, ELOOP},
      {"", "", "", false, EISDIR},         {"sub/..", "", "", false, EISDIR},
  };
  const int root = rootFd();
  ASSERT_GE(root, 0);
  for (const Resolver how : {Resolver::kernel, Resolver::walk}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.rel) + (how == Resolver::kernel ? " (kernel)" : " (walk)"));
      const WriteTarget t = resolveBeneath(root, work, c.rel, how);
      EXPECT_EQ(t.escapes, c.escapes);
      EXPECT_EQ(t.err, c.err);
      if (*c.dir != '\0') {
        ASSERT_GE(t.dirFd, 0);
        EXPECT_EQ(inodeOf(t.dirFd), inodeOf(work + "/" + c.dir));
        EXPECT_EQ(t.name, c.name);
      } else {
        EXPECT_LT(t.dirFd, 0);
      }
      if (t.dirFd >= 0) ::close(t.dirFd);
    }
  }
  ::close(root);
}

TEST_F(Beneath, AHardLinkToAFileOutsideKeepsItsContents) {
  writeFile(outside + "/target.txt", "outside");
  ASSERT_EQ(::link((outside + "/target.txt").c_str(), (work + "/link.txt").c_str()), 0);
  EXPECT_EQ(runTool(writeCall("link.txt", "changed"), ctx).out,
            "wrote 7 bytes to link.txt (+1 -1)");
  EXPECT_EQ(readFile(outside + "/target.txt"), "outside");
  EXPECT_EQ(readFile(work + "/link.txt"), "changed");
}

TEST_F(Beneath, AReplacedFileKeepsItsPermissionBits) {
  for (const mode_t mode : {0600, 0755, 0640}) {
    writeFile(work + "/f", "old");
    ASSERT_EQ(::chmod((work + "/f").c_str(), mode), 0);
    ASSERT_TRUE(runTool(writeCall("f", "new"), ctx).ok);
    struct stat st {};
    ASSERT_EQ(::stat((work + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(readFile(work + "/f"), "new");
  }
}

// Runs in a child whose files may not grow past 1000 bytes, the way a full
// disk or a quota stops a write part-way.
int fullDiskInChild(const ToolContext& ctx) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit lim{1000, 1000};
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
  const std::string big(4000, 'n');
  const ToolResult over = runTool(writeCall("keep.txt", big), ctx);
  if (over.ok || over.out != "write keep.txt: File too large") return 11;
  const ToolResult fresh = runTool(writeCall("fresh.txt", big), ctx);
  if (fresh.ok) return 12;
  return 0;
}

TEST_F(Beneath, AFailedWriteLeavesTheOldFileWhole) {
  const std::string old(2700, 'o');
  writeFile(work + "/keep.txt", old);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(fullDiskInChild(ctx));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(work + "/keep.txt"), old);
  // Nothing else is left behind: no new empty file, no temporary file.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(work))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
  EXPECT_FALSE(exists(auditPath()));
}

// A folder on the path is swapped for a link to the outside, again and
// again, while writes run: none lands outside, by either resolver.
TEST_F(Beneath, AFolderSwappedForALinkNeverLeadsOutside) {
  ASSERT_EQ(::mkdir((work + "/d").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (work + "/swap").c_str()), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread flipper([&] {
    for (int i = 0; i < 2000000 && !stop.load(); ++i) {
      if (::renameat2(AT_FDCWD, (work + "/d").c_str(), AT_FDCWD, (work + "/swap").c_str(),
                      RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
  });
  int inside = 0, refused = 0;
  const int root = rootFd();
  for (int i = 0; i < 3000; ++i) {
    if (i % 2 == 0) {
      const ToolResult r = runTool(writeCall("d/f.txt", "x"), ctx);
      if (r.ok) ++inside;
      if (r.out == refusal("d/f.txt")) ++refused;
    } else {
      const WriteTarget t = resolveBeneath(root, work, "d/g.txt", Resolver::walk);
      if (t.dirFd >= 0) {
        if (statefile::replaceFileAt(t.dirFd, t.name, "x", 0644) == 0) ++inside;
        ::close(t.dirFd);
      }
      if (t.escapes) ++refused;
    }
  }
  stop.store(true);
  flipper.join();
  ::close(root);
  EXPECT_FALSE(exists(outside + "/f.txt"));
  EXPECT_FALSE(exists(outside + "/g.txt"));
  // The race really ran both ways.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(inside, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
