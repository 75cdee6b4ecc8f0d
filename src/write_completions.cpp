// Build step: writes the bash and zsh completion scripts of velmar from its
// option table. Usage: velmar-write-completions BASH_FILE ZSH_FILE
#include <cstdio>
#include <fstream>
#include <string>

#include "app/cli.h"
#include "app/completion.h"

namespace {

bool writeFile(const char* path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return static_cast<bool>(f.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BASH_FILE ZSH_FILE\n", argv[0]);
    return 2;
  }
  const auto table = cli::optionTable();
  if (!writeFile(argv[1], cli::bashCompletion(table)) ||
      !writeFile(argv[2], cli::zshCompletion(table))) {
    std::perror("velmar-write-completions");
    return 1;
  }
  return 0;
}
