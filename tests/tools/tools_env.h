// A sandbox for each tool test: HOME (and so the data folder) in a temporary
// folder, the process's working directory and startDir in another one, and a
// third folder that counts as "outside".
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "state/config.h"

class ToolsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmar-tools-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(tmpl.c_str(), real), nullptr);
    root = real;
    home = root + "/home";
    work = root + "/work";
    outside = root + "/outside";
    for (const auto& d : {home, work, outside}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    ::setenv("HOME", home.c_str(), 1);
    initDataDir();
    ASSERT_EQ(dataDir(), home + "/.velmar");
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    oldCwd = cwd;
    ASSERT_EQ(::chdir(work.c_str()), 0);
    oldStartDir = startDir;
    startDir = work;
  }

  void TearDown() override {
    startDir = oldStartDir;
    if (!oldCwd.empty()) {
      EXPECT_EQ(::chdir(oldCwd.c_str()), 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

 public:
  static std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  static void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  static bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

 protected:
  std::string auditPath() const { return dataDir() + "/audit.log"; }

  std::vector<std::string> auditLines() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(auditPath()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string root, home, work, outside;
  std::string oldCwd, oldStartDir;
};
