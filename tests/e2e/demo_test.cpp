// The demo a new user starts with `make demo`: the program against the
// stand-in's demo conversation, in temporary folders that go away after.
#include "e2e_harness.h"

namespace e2e {
namespace {

class Demo : public Session {};

TEST_F(Demo, AFullAgentTurnThenEverythingIsCleanedUp) {
  const fs::path tmp = root / "tmp";
  fs::create_directories(tmp);
  auto o = options(80, 30);
  o.argv = {"/bin/sh", std::string(VELMAR_SOURCE_DIR) + "/scripts/demo", VELMAR_BINARY_DIR};
  o.env["TMPDIR"] = tmp.string();
  o.unsetEnv.push_back("VELMAR_BASE_URL");
  startWith(o);

  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText() << shown(proc.output());
  send("what is in this folder?");
  ASSERT_TRUE(waitText("\xe2\x97\x8f Ran list \xe2\x9c\x94 \xc2\xb7 2 lines")) << screenText();
  ASSERT_TRUE(waitText("All done.")) << screenText();
  ASSERT_TRUE(waitGone("thinking")) << screenText();
  EXPECT_TRUE(screen->contains("I'll list the current folder."));
  EXPECT_TRUE(screen->contains("  $ list ."));
  type(key::right);  // the card is selected: open it
  ASSERT_TRUE(waitText("  README.md")) << screenText();
  EXPECT_TRUE(screen->contains("  src/"));
  EXPECT_EQ(service.requests().size(), 0u) << "the demo has its own stand-in";

  type(key::ctrlC);
  expectExitAndRestored();
  EXPECT_TRUE(fs::is_empty(tmp)) << "the demo's folders are removed and its stand-in stopped";
}

}  // namespace
}  // namespace e2e
