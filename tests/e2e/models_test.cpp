// Models of a compatible service of the user's own, in the interface: the
// list in config.json fills the pickers and status rows and is what requests
// carry; an invalid list leaves the built-in one, and the transcript opens
// with a note saying why.
#include "e2e_harness.h"

namespace e2e {
namespace {

class Models : public Session {};

const std::string marker = "\xe2\x96\xb8 ";  // ▸
const std::string current = " \xe2\x97\x8f";  // ●
const std::string dot = " \xc2\xb7 ";

TEST_F(Models, AListInConfigIsShownChosenSavedAndSent) {
  saveKey(validKey,
          R"(,"models":[{"id":"llama-3.1-8b-instruct","name":"local-llama","description":"on this machine"},)"
          R"({"id":"qwen2.5-coder"}])");
  start(80, 24);
  ASSERT_TRUE(waitText("  Build" + dot + "local-llama" + dot + "effort medium")) << screenText();

  send("/model");
  ASSERT_TRUE(waitText("  Select model   1/2")) << screenText();
  const int first = screen->findRow(marker + "local-llama");
  ASSERT_GT(first, 0) << screenText();
  EXPECT_TRUE(screen->row(first).ends_with("on this machine" + current)) << screen->row(first);
  EXPECT_TRUE(screen->row(first + 1).starts_with("  qwen2.5-coder")) << screen->row(first + 1);
  type(key::down);
  ASSERT_TRUE(waitText("  Select model   2/2")) << screenText();
  type(key::enter);
  ASSERT_TRUE(waitText("model \xe2\x86\x92 qwen2.5-coder")) << screenText();
  // The choice is saved by its id (off the loop, so the file may lag a frame
  // behind the screen), and the list stays in the file.
  ASSERT_TRUE(waitUntil([&] {
    return dataJson("config.json").value("model", "") == "qwen2.5-coder";
  })) << readFile(dataFile("config.json"));
  const nlohmann::json cfg = dataJson("config.json");
  EXPECT_EQ(cfg["model"], "qwen2.5-coder");
  EXPECT_EQ(cfg["models"].size(), 2u);

  service.push(standin::chatReply("Local Hello").forTitle());
  service.push(standin::textStream({"Hello."}, 3).forTurn());
  send("hi");
  ASSERT_TRUE(waitText("\xe2\x96\x8c Hello.")) << screenText();
  ASSERT_TRUE(waitRequests(2));
  for (const auto& req : service.requests()) EXPECT_EQ(req.json()["model"], "qwen2.5-coder");
  ASSERT_TRUE(waitUntil([&] { return screen->row(0).starts_with("  qwen2.5-coder" + dot + "medium"); }))
      << screenText();
  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(Models, VelmarModelIsShownAndSentForThisRunOnly) {
  saveKey(validKey, R"(,"model":"velmar-x0.5")");
  auto o = options(80, 24);
  o.env["VELMAR_MODEL"] = "mistral-7b";
  startWith(o);
  ASSERT_TRUE(waitText("  Build" + dot + "mistral-7b" + dot + "effort medium")) << screenText();
  send("/model");
  ASSERT_TRUE(waitText("  Select model   3/3")) << screenText();
  EXPECT_TRUE(screen->contains(marker + "mistral-7b")) << screenText();
  type(key::esc);
  ASSERT_TRUE(waitGone("Select model")) << screenText();

  service.push(standin::chatReply("Hello There").forTitle());
  service.push(standin::textStream({"Hello."}, 3).forTurn());
  send("hi");
  ASSERT_TRUE(waitText("\xe2\x96\x8c Hello.")) << screenText();
  ASSERT_TRUE(waitRequests(2));
  for (const auto& req : service.requests()) EXPECT_EQ(req.json()["model"], "mistral-7b");
  // Choosing an effort saves the effort; the saved model stays the user's.
  send("/effort");
  ASSERT_TRUE(waitText("  Select effort")) << screenText();
  type(key::down);
  type(key::enter);
  ASSERT_TRUE(waitText("effort \xe2\x86\x92 high")) << screenText();
  // Saved off the loop: what would undo the model is in the file once the
  // effort is.
  ASSERT_TRUE(waitUntil([&] { return dataJson("config.json").value("effort", "") == "high"; }))
      << readFile(dataFile("config.json"));
  EXPECT_EQ(dataJson("config.json")["model"], "velmar-x0.5");
  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(Models, AnInvalidListLeavesTheBuiltInModelsWithANoteFirst) {
  saveKey(validKey, R"(,"models":[{"id":"a"},{"name":"no id"}])");
  start(120, 30);
  ASSERT_TRUE(waitText("  Build" + dot + "velmar-x1" + dot + "effort medium")) << screenText();
  service.push(standin::chatReply("Hello There").forTitle());
  service.push(standin::textStream({"Hello."}, 3).forTurn());
  send("hi");
  ASSERT_TRUE(waitText("\xe2\x96\x8c Hello.")) << screenText();
  const int note = screen->findRow(
      "config.json \"models\" ignored (entry 2 has no \"id\"); the built-in models are used.");
  const int line = screen->findRow("hi");
  ASSERT_GT(note, 0) << screenText();
  EXPECT_LT(note, line) << screenText();
  ASSERT_TRUE(waitRequests(2));
  for (const auto& req : service.requests()) EXPECT_EQ(req.json()["model"], "velmar-x1");
  type(key::ctrlC);
  expectExitAndRestored();
}

}  // namespace
}  // namespace e2e
