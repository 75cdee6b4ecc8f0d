// Choosing the model and the effort with the pickers; the choice is saved,
// survives a restart and shapes the requests.
#include "e2e_harness.h"

namespace e2e {
namespace {

class Pickers : public Session {};

const std::string marker = "\xe2\x96\xb8 ";  // ▸
const std::string current = " \xe2\x97\x8f";  // ●

TEST_F(Pickers, ModelAndEffortAreChosenWithArrowsAndSurviveARestart) {
  startSignedIn(80, 24);
  send("/model");
  ASSERT_TRUE(waitText("  Select model   1/2 \xc2\xb7 \xe2\x86\x91\xe2\x86\x93 move \xc2\xb7 enter \xc2\xb7 esc")) << screenText();
  const int first = screen->findRow(marker + "velmar-x1");
  ASSERT_GT(first, 0) << screenText();
  EXPECT_TRUE(screen->row(first).starts_with(marker + "velmar-x1")) << screen->row(first);
  EXPECT_TRUE(screen->row(first).ends_with("Flagship \xc2\xb7 deepest reasoning" + current));
  EXPECT_EQ(screen->row(first + 1), "  velmar-x0.5" + std::string(13, ' ') + "Fast \xc2\xb7 lighter and cheaper");

  // Up at the top stays; down moves the marker; esc closes without a change.
  type(key::up);
  type(key::down);
  ASSERT_TRUE(waitText("  Select model   2/2")) << screenText();
  EXPECT_TRUE(screen->row(first + 1).starts_with(marker + "velmar-x0.5"));
  type(key::esc);
  ASSERT_TRUE(waitGone("Select model")) << screenText();
  EXPECT_EQ(dataJson("config.json").count("model"), 0u) << "esc saves nothing";

  send("/model");
  ASSERT_TRUE(waitText("  Select model   1/2")) << screenText();
  type(key::down);
  ASSERT_TRUE(waitText("  Select model   2/2")) << screenText();
  type(key::enter);
  ASSERT_TRUE(waitText("model \xe2\x86\x92 velmar-x0.5 \xc2\xb7 Fast \xc2\xb7 lighter and cheaper")) << screenText();
  EXPECT_FALSE(screen->contains("Select model"));
  ASSERT_TRUE(waitUntil([&] { return screen->row(0).starts_with("  velmar-x0.5 \xc2\xb7 medium"); })) << screenText();

  send("/effort");
  ASSERT_TRUE(waitText("  Select effort   \xe2\x86\x91\xe2\x86\x93 move \xc2\xb7 enter \xc2\xb7 esc")) << screenText();
  for (const char* row : {"  low     quick \xc2\xb7 short answers", "  high    deeper \xc2\xb7 keeps going",
                          "  max     exhaustive \xc2\xb7 until done"})
    EXPECT_TRUE(screen->contains(row)) << row << "\n" << screenText();
  EXPECT_TRUE(screen->contains(marker + "medium  balanced (default)" + current));
  type(key::down);
  type(key::down);
  type(key::down);  // already at the last row: stays on max
  ASSERT_TRUE(waitText(marker + "max     exhaustive")) << screenText();
  type(key::enter);
  ASSERT_TRUE(waitText("effort \xe2\x86\x92 max \xc2\xb7 exhaustive \xc2\xb7 until done")) << screenText();
  ASSERT_TRUE(waitUntil([&] { return screen->row(0).starts_with("  velmar-x0.5 \xc2\xb7 max"); })) << screenText();
  EXPECT_TRUE(screen->contains("  Build \xc2\xb7 velmar-x0.5 \xc2\xb7 max   enter send"));

  // Saved off the loop: the file may lag a frame behind the screen.
  const std::string saved =
      R"({"auth":{"email":"","key":")" + validKey + R"("},"effort":"max","model":"velmar-x0.5"})";
  EXPECT_TRUE(waitUntil([&] { return readFile(dataFile("config.json")) == saved; }))
      << readFile(dataFile("config.json"));
  EXPECT_EQ(modeOf(dataFile("config.json")), 0600u);
  send("/exit");
  expectExitAndRestored();

  // The next start shows the saved choice, and a turn carries it: the model
  // by its name, and "max" puts an extra system message first.
  start(80, 24);
  ASSERT_TRUE(waitText("  Build \xc2\xb7 velmar-x0.5 \xc2\xb7 effort max  \xc2\xb7  VELMAR")) << screenText();
  service.push(standin::chatReply("Quick Hello").forTitle());
  service.push(standin::textStream({"Hello."}, 3).forTurn());
  send("hi");
  ASSERT_TRUE(waitText("\xe2\x96\x8c Hello.")) << screenText();
  auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 1u);
  const nlohmann::json body = turns[0].json();
  EXPECT_EQ(body["model"], "velmar-x0.5");
  ASSERT_EQ(body["messages"].size(), 3u);
  EXPECT_EQ(body["messages"][0], (nlohmann::json{{"role", "system"},
                                                 {"content", "Think step by step and be thorough. Use tools to verify each step."}}));
  EXPECT_EQ(body["messages"][1]["role"], "system");
  EXPECT_TRUE(body["messages"][1]["content"].get<std::string>().starts_with("You are VELMAR"));
  EXPECT_EQ(body["messages"][2], (nlohmann::json{{"role", "user"}, {"content", "hi"}}));
  // The title request asks the same model, never streamed.
  ASSERT_TRUE(waitRequests(2));
  for (auto& r : service.requests()) {
    if (!r.isTitle()) continue;
    EXPECT_EQ(r.json()["model"], "velmar-x0.5");
    EXPECT_FALSE(r.header("Accept").has_value());
  }
  type(key::ctrlC);
  expectExitAndRestored();
}

}  // namespace
}  // namespace e2e
