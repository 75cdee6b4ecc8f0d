// The confirmation rule reads a command as the shell will: spelling tricks
// that the shell undoes before running anything do not hide a destructive
// command.
#include "tools/destructive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
      {"echo '$IFS'", false},
      {"ls -rf", false},
      {"echo x > /dev/null", false},
      {"printf 'r\\nm -rf'", false},
      {"cat README.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDestructive(c.cmd), c.want) << c.cmd;
}

}  // namespace
