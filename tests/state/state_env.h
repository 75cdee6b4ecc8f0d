// A temporary home folder for each test: HOME points at it and the data
// folder is worked out from it and handed to what the tests call, so no test
// touches the real home folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "state/config.h"
#include "support/temp_home.h"

using testsupport::modeOf;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox.ok());
    home = sandbox.home().string();
    ::unsetenv("VELMAR_BASE_URL");
    dir = makeDataDir();
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  void writeRaw(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    testsupport::writeFile(path(name), text, mode);
  }

  std::string readRaw(const std::string& name) const { return testsupport::readFile(path(name)); }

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

  testsupport::TempHome sandbox{"state"};
  std::string home;
  std::string dir;  // the data folder, as the program works it out from HOME
};
