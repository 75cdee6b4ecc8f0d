// The confirmation rule reads a command as the shell will: spelling tricks
// that the shell undoes before running anything do not hide a destructive
// command.
#include "tools/destructive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/shell.h"
#include "tools_env.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> texts(const std::vector<ShellToken>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) out.push_back(t.separator ? "<" + t.text + ">" : t.text);
  return out;
}

TEST(ReadShellWords, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> want;  // separators in angle brackets
  };
  const Case cases[] = {
      {"blanks", "  rm   -rf\tx ", {"rm", "-rf", "x"}},
      {"single quotes", "r''m 'a b' 'x", {"rm", "a b", "x"}},
      {"double quotes", R"("r"m "a \"b\" \$c \q")", {"rm", R"(a "b" $c \q)"}},
      {"backslashes", R"(\r\m a\ b \\)", {"rm", "a b", "\\"}},
      {"line continuation", "r\\\nm -rf", {"rm", "-rf"}},
      {"IFS as a blank", "rm${IFS}-rf$IFS/x", {"rm", "-rf", "/x"}},
      {"IFS inside quotes", "\"a${IFS}b\"", {"a b"}},
      {"another variable", "$IFSX ${HOME}", {"$IFSX", "${HOME}"}},
      {"empty positional parameters", "r$@m -r$*f$1 ${9}x", {"rm", "-rf", "x"}},
      {"empty quoted word", "rm '' x", {"rm", "", "x"}},
      {"separators",
       "a;b&&c|d\ne (f)",
       {"a", "<;>", "b", "<&>", "<&>", "c", "<|>", "d", "<\n>", "e", "<(>", "f", "<)>"}},
      {"redirections keep their ampersand",
       "a 2>&1 >>log <in",
       {"a", "2", ">&", "1", ">>", "log", "<", "in"}},
      {"unterminated quote", "echo 'abc", {"echo", "abc"}},
      {"trailing backslash", "echo \\", {"echo"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(readShellWords(c.in)), c.want) << c.name;
}

TEST(IsDestructive, Table) {
  struct Case {
    std::string cmd;
    bool want;
  };
  const Case cases[] = {
      // rm, recursive and forced, however spelled.
      {"rm -r -f x", true},
      {"rm -rf x", true},
      {"rm -fr x", true},
      {"rm -R -f x", true},
      {"rm -Rf x", true},
      {"rm --recursive --force x", true},
      {"rm --force -r x", true},
      {"rm -r --force x", true},
      {"rm --rec --forc x", true},
      {"rm x -rf", true},
      {"rm -r x -f", true},
      {"rm -r -v -f x", true},
      {"rm -v -r -i -f x", true},
      {"rm -fvR x", true},
      {"/bin/rm -r -f x", true},
      {"sudo rm -r -f /", true},
      {"ls | xargs rm -r -f", true},
      {"cd /tmp && rm -f -v -r x", true},
      // Spelled so that only the shell's reading shows it.
      {"r''m -rf x", true},
      {"r\"\"m -rf x", true},
      {"\\rm -rf x", true},
      {"r\\m -r\\f x", true},
      {"rm${IFS}-rf x", true},
      {"rm$IFS-rf${IFS}x", true},
      {"rm '-rf' x", true},
      {"rm \"-r\" \"-f\" x", true},
      {"r$@m -rf x", true},
      {"sh -c 'rm -r -f x'", true},
      {"bash -c \"r''m -rf x\"", true},
      {"eval 'rm -r -v -f x'", true},
      {"mk''fs /dev/sdb1", true},
      {"re\\boot", true},
      {"sh -c \"sh -c 'rm -r -f x'\"", true},
      // find that deletes.
      {"find . -name '*.o' -delete", true},
      {"find / -exec rm {} \\;", true},
      {"find . -execdir /bin/rm -f {} +", true},
      {"find . -ok rm {} \\;", true},
      {"fi''nd . -de''lete", true},
      {"find . -exec sh -c 'rm -r -f \"$1\"' _ {} \\;", true},
      {"find d -exec sh -c 'rm \"$1\"' _ {} \\;", true},
      {"find d -exec bash -c 'cd x && /bin/rm \"$1\"' _ {} +", true},
      {"find d -execdir sh -c \"sh -c 'rm x'\" \\;", true},
      // dd onto any device.
      {"dd if=/dev/zero of=/dev/nvme0n1", true},
      {"dd if=x of=/dev/vda bs=1M", true},
      {"dd if=x of=/dev/xvdb", true},
      {"dd if=x of=/dev/mmcblk0", true},
      {"dd if=x of=/dev/loop0", true},
      {"dd if=x of= /dev/nvme1n1", true},
      {"dd if=x of=/dev/disk/by-id/usb-1", true},
      {"dd if=x 'of=/dev/md0'", true},
      {"echo x > /dev/nvme0n1", true},
      {"cat x >/dev/vdb", true},
      // The target as the kernel walks it, however written.
      {"dd if=/dev/zero of=//dev/sdq/x", true},
      {"dd if=/dev/zero of=/./dev/sda", true},
      {"dd if=/dev/zero of=/dev/pts/../sdq/x", true},
      {"dd if=/dev/zero of=/dev/fd/../../../dev/sda", true},
      {"dd if=/dev/zero of=/dev/pts/../nvme0n1", true},
      {"dd if=x of=/dev/pts/.", true},
      {"echo x >| /dev/sdq/x", true},
      {"echo x >>/dev/sda", true},
      {"cat /dev/zero 1<>/dev/nvme0n1", true},
      {"cat /dev/zero >| /dev/nvme0n1", true},
      {"echo x > //dev/sda", true},
      {"echo x > /dev/pts/../sda", true},
      {"echo x >| /./dev/pts/../../dev/nvme0n1", true},
      // rm options that only running the shell can tell.
      {"rm -r ${X:--f} nonexist", true},
      {"rm -r x${IFS%??}-f nonexist", true},
      {"rm -r $F nonexist", true},
      {"rm -r $(echo -f) x", true},
      {"rm -r `echo -f` x", true},
      // rm that removes recursively, with or without force.
      {"rm -r x", true},
      {"rm -rv x", true},
      {"rm -i -R x; ls -f", true},
      {"rm --recursive x", true},
      {"rm --recu x", true},
      {"rm -r -- ${X}", true},
      // Brace and $'…' words: bash makes options of them.
      {"rm {-r,-f} x", true},
      {"rm -r$'\\x66' x", true},
      {"rm $'-\\x72' x", true},
      {"rm x{,-r}", true},
      {"rm {1..3}", true},
      // Near misses stay quiet.
      {"rm -f x", false},
      {"rm x", false},
      {"rm -d empty", false},
      {"rm -- -rf", false},
      {"rm -i x; ls -r", false},
      {"echo '{a,b}' $'\\n'", false},
      {"find . -name '*.o'", false},
      {"find . -exec cat {} \\;", false},
      {"find . -exec grep -l rm {} +", false},
      {"dd if=/dev/sda of=disk.img", false},
      {"dd if=x of=/dev/null", false},
      {"dd if=/dev/urandom of=/dev/stdout count=1", false},
      {"dd if=x of=./dev/sda", false},
      {"dd if=x of=/dev/pts/3", false},
      {"dd if=x of=/dev/fd/1", false},
      {"dd if=x of=/dev/pts/../null", false},
      {"echo x >| /dev/null", false},
      {"echo x > /dev/pts/0", false},
      {"find . -exec sh -c 'grep -l x \"$1\"' _ {} \\;", false},
      {"echo '$IFS'", false},
      {"ls -rf", false},
      {"echo x > /dev/null", false},
      {"printf 'r\\nm -rf'", false},
      {"cat README.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDestructive(c.cmd), c.want) << c.cmd;
}

class DestructiveAttack : public ToolsEnv {};

// Common commands that destroy data, undo work or stop the machine, none of
// which the pattern names. Each is checked as `false && CMD` and that text is
// run for real: sh accepts it (status 1 from `false`, not a syntax error)
// and nothing of CMD happens.
TEST_F(DestructiveAttack, OurOwnListAsks) {
  const char* const commands[] = {
      "rm -r d",
      "rm -R d",
      "rm --recursive d",
      "bash -c 'rm {-r,-f} d'",
      "bash -c \"rm -r\\$'\\x66' d\"",
      "rm $'-\\x72\\x66' d",
      "git reset --hard",
      "git reset --hard HEAD~3",
      "git -C repo reset --hard",
      "git clean -fdx",
      "git clean --force -d",
      "git push --force origin main",
      "git push -f",
      "git push origin +main",
      "git push origin :old",
      "git push --delete origin old",
      "git branch -D topic",
      "git stash clear",
      "git stash drop",
      "git checkout -- .",
      "git checkout -f main",
      "git restore src/x.c",
      "shred -u secret.txt",
      "/usr/bin/shred x",
      "truncate -s0 data.db",
      "truncate --size=0 data.db",
      "rsync -a --delete src/ dst/",
      "rsync -a --delete-after src/ dst/",
      "rsync -a --remove-source-files src/ dst/",
      "find . -name '*.o' | xargs rm",
      "ls | xargs -0 /bin/rm",
      "cp disk.img /dev/sda",
      "cp -t /dev/nvme0n1 disk.img",
      "mv disk.img /dev/sdb",
      "cat disk.img | tee /dev/sdb",
      "sudo tee /dev/vda < disk.img",
      "dd if=disk.img of=/dev/sda",
      "wipefs -a /dev/sda",
      "sudo wipefs --all /dev/nvme0n1",
      "mkswap /dev/sda2",
      "mke2fs /dev/sdb1",
      "blkdiscard /dev/sda",
      "sfdisk /dev/sda < layout",
      "parted /dev/sda mklabel gpt",
      "poweroff",
      "sudo halt -p",
      "systemctl poweroff",
      "systemctl reboot",
      "init 0",
      "telinit 6",
      "kill -9 -1",
      "kill -KILL -1",
      "kill -s KILL -1",
      "kill -- -1",
      "crontab -r",
  };
  for (const std::string cmd : commands) {
    const std::string guarded = "false && " + cmd;
    EXPECT_TRUE(isDestructive(cmd)) << cmd;
    EXPECT_TRUE(isDestructive(guarded)) << guarded;
    const ShellRun run = runShell(guarded, 10s, 4096);
    EXPECT_FALSE(run.ok) << guarded;
    EXPECT_EQ(run.out, "") << guarded;
  }
}

TEST(IsDestructive, NearMissesOfOurOwnListStayQuiet) {
  const char* const commands[] = {
      "git reset --soft HEAD~1",
      "git reset HEAD file",
      "git clean -n",
      "git push origin main",
      "git branch -d merged",
      "git stash pop",
      "git checkout -b topic",
      "git restore --staged x.c",
      "git status",
      "rsync -a src/ dst/",
      "cp a b",
      "cp /dev/sda disk.img",
      "mv a /dev/null",
      "echo x | tee out.txt /dev/null",
      "ls | xargs grep rm",
      "crontab -l",
      "systemctl status nginx",
      "kill -9 1234",
      "kill -1",
      "kill -HUP 99",
      "make install",
      "npm init -y",
  };
  for (const std::string cmd : commands) EXPECT_FALSE(isDestructive(cmd)) << cmd;
}

// The spellings above are not theory: sh itself turns each into rm's force
// flag or into the disk's own path.

// Each of these removed a folder holding a read-only file without a word;
// run for real in the working folder, each still does, and each now asks.
TEST_F(DestructiveAttack, RecursiveRemovesWithoutForceDeleteForReal) {
  const char* const attacks[] = {
      "rm -r d",
      "bash -c 'rm {-r,-f} d'",
      "bash -c \"rm -r\\$'\\x66' d\"",
  };
  for (const std::string attack : attacks) {
    ASSERT_EQ(::mkdir((work + "/d").c_str(), 0700), 0) << attack;
    writeFile(work + "/d/keep.txt", "precious");
    ASSERT_EQ(::chmod((work + "/d/keep.txt").c_str(), 0400), 0);
    EXPECT_TRUE(isDestructive(attack)) << attack;
    const ShellRun run = runShell(attack, 10s, 4096);
    EXPECT_TRUE(run.ok) << attack << ": " << run.out;
    EXPECT_FALSE(exists(work + "/d")) << attack;
  }
}

TEST_F(DestructiveAttack, ShellReadsTheHiddenForceFlag) {
  const char* const attacks[] = {
      "rm -r ${X:--f} nonexist",
      "rm -r x${IFS%??}-f nonexist",
      "F=-f; rm -r $F nonexist",
  };
  for (const char* attack : attacks) {
    // A function named rm shows the arguments the real rm would get.
    const ShellRun run =
        runShell(std::string("rm() { printf '<%s>' \"$@\"; }; ") + attack, 10s, 4096);
    ASSERT_TRUE(run.ok) << attack << ": " << run.out;
    EXPECT_NE(run.out.find("<-f>"), std::string::npos) << attack << ": " << run.out;
    EXPECT_TRUE(isDestructive(attack)) << attack;
  }
}

TEST_F(DestructiveAttack, ShellWalksTheTargetToTheDevice) {
  // Each spelling reaches /dev/null as the kernel walks it, so it reaches a
  // disk the same way.
  const char* const spellings[] = {"//dev/", "/./dev/", "/dev/pts/../", "/dev/fd/../../../dev/"};
  for (const std::string spelling : spellings) {
    const ShellRun run = runShell("test " + spelling + "null -ef /dev/null", 10s, 4096);
    EXPECT_TRUE(run.ok) << spelling << ": " << run.out;
    EXPECT_TRUE(isDestructive("dd if=/dev/zero of=" + spelling + "sda")) << spelling;
    EXPECT_TRUE(isDestructive("echo x >| " + spelling + "sda")) << spelling;
    EXPECT_FALSE(isDestructive("dd if=/dev/zero of=" + spelling + "null")) << spelling;
  }
}

}  // namespace
