// A sandbox for each tool test: HOME (and so the data folder) in a temporary
// folder, the process's working directory and the tools' working folder in
// another one, and a
// third folder that counts as "outside".
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "state/config.h"
#include "support/temp_home.h"
#include "tools/runner.h"

using testsupport::exists;
using testsupport::readFile;
using testsupport::writeFile;

class ToolsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox.ok());
    root = sandbox.root().string();
    home = sandbox.home().string();
    work = sandbox.work().string();
    outside = root + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0) << outside;
    dataDir = makeDataDir();
    ASSERT_EQ(dataDir, home + "/.velmar");
    ASSERT_TRUE(sandbox.enterWork());
    ctx.workDir = work;
    ctx.workDirId = dirIdOf(work);
    ctx.dataDir = dataDir;
  }

  std::string auditPath() const { return dataDir + "/audit.log"; }

  std::vector<std::string> auditLines() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(auditPath()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testsupport::TempHome sandbox{"tools"};
  std::string root, home, work, outside;
  std::string dataDir;  // the data folder, as the program works it out from HOME
  // What the tool runs of a test are given.
  ToolContext ctx;
};
