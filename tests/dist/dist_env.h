// Tests of what ships: the install rules, the Debian package, the manual page
// and the shell completions, run with the real tools (cmake, cpack, dpkg-deb,
// groff, bash, zsh) against the build folder and a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace dist {

namespace fs = std::filesystem;

inline const fs::path buildDir = VELMAR_BINARY_DIR;
inline const fs::path sourceDir = VELMAR_SOURCE_DIR;

using testsupport::readFile;
using testsupport::writeFile;

// The regular files below `root`, as paths relative to it.
inline std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() || e.is_symlink()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Ran {
  int code = -1;  // the exit status; -1 when it did not exit normally
  std::string out, err;
};

class DistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox.ok());
    root = sandbox.home();
  }

  // Runs a program to its end with standard output and standard error
  // collected, HOME in the temporary folder, and `env` set on top.
  Ran run(const std::vector<std::string>& argv,
          const std::map<std::string, std::string>& env = {}) {
    const fs::path outFile = root / ".run-out", errFile = root / ".run-err";
    Ran r;
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!std::freopen(outFile.c_str(), "w", stdout) ||
          !std::freopen(errFile.c_str(), "w", stderr))
        ::_exit(126);
      ::setenv("HOME", root.c_str(), 1);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      r.code = WEXITSTATUS(status);
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    return r;
  }

  testsupport::TempHome sandbox{"dist"};
  fs::path root;  // HOME of what the tests run, and where they put what they make
};

}  // namespace dist
