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
      // Near misses stay quiet.
      {"rm -r x", false},
      {"rm -f x", false},
      {"rm -rv x", false},
      {"rm -- -rf", false},
      {"rm -i -r x; ls -f", false},
      {"rm --recursive x", false},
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
      {"rm -r -- ${X}", false},
      {"find . -exec sh -c 'grep -l x \"$1\"' _ {} \\;", false},
      {"echo '$IFS'", false},
      {"ls -rf", false},
      {"echo x > /dev/null", false},
      {"printf 'r\\nm -rf'", false},
      {"cat README.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDestructive(c.cmd), c.want) << c.cmd;
}

// The spellings above are not theory: sh itself turns each into rm's force
// flag or into the disk's own path.
class DestructiveAttack : public ToolsEnv {};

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
