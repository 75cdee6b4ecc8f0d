// Which shell commands need the user's yes before they run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One piece of a command as the shell reads it: a word with its quotes and
// backslashes removed, or an operator that ends a simple command (";", "&",
// "|", "(", ")" or a line break).
struct ShellToken {
  std::string text;
  bool separator = false;
  bool operator==(const ShellToken&) const = default;
};

// Splits a command into words the way sh does before it runs anything:
// quotes and backslashes are removed, and $IFS and ${IFS} split words like a
// blank. Positional parameters ($@, $*, $1 …), which are empty in `sh -c`,
// expand to nothing. Other expansions are kept as written: what they become
// is only known by running them.
std::vector<ShellToken> readShellWords(std::string_view command);

// Whether the command matches the destructive pattern, as written or as the
// shell reads it; or removes recursively (or with an option word that holds
// an expansion only running it could tell: a variable, $(…), `…`, $'…' or
// {a,b}); deletes with find (also through a shell script that -exec runs);
// has dd, cp, mv, install or tee write to a device, or a writing
// redirection (">", ">>", ">|", "<>") to a disk; or is on our own list of
// commands that destroy data or stop the machine (git reset --hard, shred,
// kill -9 -1 …, see destructiveList).
// Device paths are compared clean ("//", "." and ".." collapsed).
bool isDestructive(std::string_view command);
