// The sandbox in the whole program: a mode that is unknown or that the
// kernel cannot enforce (Landlock hidden by a seccomp filter, the way a
// kernel without it answers) stops the program at start with status 2;
// offline, a command cannot reach the network while the program's own
// requests go on, and the mode shows in the status row and in /about.
#include "e2e_harness.h"

namespace e2e {
namespace {

const std::string noLandlock = std::string(VELMAR_BINARY_DIR) + "/no_landlock";
const std::string netProbe = std::string(VELMAR_BINARY_DIR) + "/net_probe";

class Sandbox : public Session {};

TEST_F(Sandbox, AModeThatCannotBeHadStopsTheProgramAtStart) {
  const std::string unknown = " (choose off, workspace or workspace-offline)\n";
  const std::string noKernel =
      " cannot be enforced: this kernel offers no Landlock (Linux 5.13 or later, with Landlock "
      "enabled)\n";
  struct Case {
    const char* name;
    bool hideLandlock;
    std::vector<std::string> args;
    std::string env;     // VELMAR_SANDBOX, when not empty
    std::string config;  // the "sandbox" member, when not empty
    std::string err;
  };
  const Case cases[] = {
      {"unknown flag",
       false,
       {"--sandbox", "bogus"},
       "",
       "",
       "velmar: unknown sandbox mode \"bogus\" in --sandbox" + unknown},
      {"unknown in the environment",
       false,
       {},
       "nope",
       "",
       "velmar: unknown sandbox mode \"nope\" in VELMAR_SANDBOX" + unknown},
      {"no Landlock, flag",
       true,
       {"--sandbox=workspace"},
       "",
       "",
       "velmar: the sandbox mode workspace" + noKernel},
      {"no Landlock, environment",
       true,
       {},
       "workspace-offline",
       "",
       "velmar: the sandbox mode workspace-offline" + noKernel},
      {"no Landlock, config.json",
       true,
       {},
       "",
       "workspace",
       "velmar: the sandbox mode workspace" + noKernel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    saveKey(validKey, c.config.empty() ? "" : R"(,"sandbox":")" + c.config + "\"");
    const fs::path errFile = root / "stderr.txt";
    auto o = options(80, 24);
    o.argv = {"/bin/sh", "-c", "e=$1; shift; exec \"$@\" 2>\"$e\"", "sh", errFile.string()};
    if (c.hideLandlock) o.argv.push_back(noLandlock);
    o.argv.push_back(velmarPath);
    o.argv.insert(o.argv.end(), c.args.begin(), c.args.end());
    if (!c.env.empty()) o.env["VELMAR_SANDBOX"] = c.env;
    startWith(o);
    const auto st = proc.waitExit(10s);
    ASSERT_TRUE(st.has_value()) << "the program did not stop; " << screenText();
    EXPECT_TRUE(st->exited && st->code == 2) << st->code;
    EXPECT_EQ(readFile(errFile), c.err);
    EXPECT_EQ(proc.output(), "") << "the terminal was touched: " << shown(proc.output());
  }
}

TEST_F(Sandbox, OffNeedsNothingOfTheKernel) {
  saveKey();
  auto o = options(80, 24);
  o.argv = {noLandlock, velmarPath, "--sandbox", "off"};
  startWith(o);
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  EXPECT_FALSE(screen->contains("sandbox")) << screenText();
  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(Sandbox, OfflineCommandsCannotReachTheNetworkButTheProgramCan) {
  const std::string probe = netProbe + " tcp " + std::to_string(service.port());
  service.push(standin::chatReply("Offline Check").forTitle());
  service.push(
      standin::textStream({"Trying.\n\n```tool\n" +
                           nlohmann::json{{"tool", "bash"}, {"cmd", probe}}.dump() + "\n```\n"},
                          10)
          .forTurn());
  service.push(standin::textStream({"No network for commands."}, 5).forTurn());
  saveKey();
  auto o = options(100, 40);
  o.env["VELMAR_SANDBOX"] = "workspace-offline";
  startWith(o);
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  EXPECT_TRUE(screen->contains("sandbox workspace-offline")) << screenText();
  send("try the network");
  // The reply after the command came over the program's own connection.
  ASSERT_TRUE(waitText("No network for commands.")) << screenText();
  EXPECT_TRUE(screen->contains("sandbox workspace-offline")) << screenText();
  const auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 2u);
  const nlohmann::json last = turns[1].json()["messages"].back();
  EXPECT_EQ(last["content"], "Tool output:\n$ " + probe + "\ntcp: Permission denied\n\n");

  send("/about");
  ASSERT_TRUE(waitText("terminal coding agent")) << screenText();
  const int about = screen->findRow("terminal coding agent");
  EXPECT_NE(screen->row(about + 1).find("model velmar-x1 \xc2\xb7 effort medium"),
            std::string::npos)
      << screenText();
  EXPECT_NE(screen->row(about + 2).find("sandbox workspace-offline"), std::string::npos)
      << screenText();

  // A command the user runs goes into the same sandbox: the socket it asks
  // for is refused, which its audit record tells.
  send("/run " + netProbe + " udp");
  ASSERT_TRUE(waitUntil([&] { return auditRecords().size() == 2; })) << screenText();
  const auto run = auditRecords()[1];
  EXPECT_EQ(run["arg"], netProbe + " udp");
  EXPECT_EQ(run["ok"], false) << "the socket was not refused";
  type(key::ctrlC);
  expectExitAndRestored();
}

}  // namespace
}  // namespace e2e
