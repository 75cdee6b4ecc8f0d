// A temporary home folder for each test: HOME points at it and the data
// folder is worked out again, so no test touches the real home folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "state/config.h"

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmar-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home = tmpl;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("VELMAR_BASE_URL");
    initDataDir();
    dir = home + "/.velmar";
    apiKey.clear();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(home, ec);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  void writeRaw(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << text;
    ::chmod(path(name).c_str(), mode);
  }

  std::string readRaw(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  mode_t modeOf(const std::string& p) const {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  // Names in the data folder other than the given ones (left-over
  // temporary files, for instance).
  std::vector<std::string> strayFiles(std::initializer_list<std::string> known) const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
    }
    return out;
  }

  std::string home;
  std::string dir;
};
