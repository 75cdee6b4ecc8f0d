// A question answered by a streamed reply: light markdown, a long code block
// as a card, the token note, the meter's countdown and the saved usage.
#include <fstream>

#include "e2e_harness.h"

namespace e2e {
namespace {

class Reply : public Session {};

std::string codeLines() {
  std::string s;
  for (int i = 1; i <= 10; ++i) s += "print('line " + std::to_string(i) + "')\n";
  return s;
}

const testsupport::Rgb selectedHeader{0x3a, 0x00, 0x00};

TEST_F(Reply, StreamsMarkdownAndACodeCardThenChargesTheMeter) {
  service.push(standin::chatReply("Greeting And Code").forTitle());
  service.push(heldStream({"## Plan\n\nHere is **bold** text and `ls -la` inline.\n",
                             "\n- first point\n- second point\n\n",
                             "```python\n" + codeLines() + "```\n\nAll done."},
                          700, 0, "rest")
                   .forTurn());
  startSignedIn(80, 30);
  send("show me some code");
  ASSERT_TRUE(waitText("show me some code")) << screenText();
  EXPECT_TRUE(waitText("you")) << screenText();
  ASSERT_TRUE(waitText("\xe2\x96\x8c VELMAR")) << screenText();

  // While the rest is held: the first piece and the spinner row together,
  // and nothing of what has not arrived.
  ASSERT_TRUE(service.waitHeld("rest"));
  ASSERT_TRUE(waitUntil([&] { return screen->contains("Plan") && screen->contains("thinking"); }))
      << screenText();
  EXPECT_FALSE(screen->contains("second point"));
  const int bold = screen->findRow("Here is bold text and");
  ASSERT_GT(bold, 0) << screenText();
  EXPECT_TRUE(screen->contains("\xe2\x96\x8c Here is bold text and  ls -la  inline.")) << screenText();
  EXPECT_EQ(screen->row(bold).find("**"), std::string::npos) << "markers are not shown";
  const int boldCol = static_cast<int>(screen->row(bold).find("bold"));
  EXPECT_TRUE(screen->cell(bold, boldCol).bold);
  EXPECT_FALSE(screen->cell(bold, boldCol - 3).bold);
  ASSERT_TRUE(service.held("rest")) << "the checks above ran while the rest was held";
  service.release("rest");

  // The whole reply: bullets, the closed code card (selected, as the first
  // card of the turn), the tail and the token note.
  ASSERT_TRUE(waitText("All done.")) << screenText();
  ASSERT_TRUE(waitGone("thinking")) << screenText();
  EXPECT_TRUE(screen->contains("\xe2\x96\x8c \xe2\x80\xa2 first point")) << screenText();
  EXPECT_TRUE(screen->contains("\xe2\x96\x8c \xe2\x80\xa2 second point"));
  const int header = screen->findRow("\xe2\x96\xa4 code \xc2\xb7 python \xc2\xb7 10 lines");
  ASSERT_GT(header, 0) << screenText();
  EXPECT_TRUE(screen->row(header).ends_with("\xe2\x96\xb8 tap / \xe2\x86\x92 expand")) << screen->row(header);
  EXPECT_EQ(screen->cell(header, 0).bg, selectedHeader) << "the first card is selected";
  EXPECT_FALSE(screen->contains("print('line 1')")) << "a long block starts closed";
  EXPECT_TRUE(screen->contains("\xe2\x96\x8c \xc2\xb7 700 tok")) << screenText();

  // The arrow keys open and close the selected card.
  type(key::right);
  ASSERT_TRUE(waitText("  print('line 10')")) << screenText();
  EXPECT_TRUE(screen->contains("  print('line 1')"));
  EXPECT_TRUE(screen->row(screen->findRow("code \xc2\xb7 python")).ends_with("\xe2\x96\xbe collapse"));
  type(key::left);
  ASSERT_TRUE(waitGone("print('line 1')")) << screenText();

  // So does a click on its header, press then release.
  const int row = screen->findRow("code \xc2\xb7 python");
  type(mousePress(10, row) + mouseRelease(10, row));
  ASSERT_TRUE(waitText("  print('line 10')")) << screenText();
  const int again = screen->findRow("code \xc2\xb7 python");
  type(mousePress(40, again) + mouseRelease(40, again));
  ASSERT_TRUE(waitGone("print('line 1')")) << screenText();
  // A click elsewhere changes nothing.
  type(mousePress(5, 0) + mouseRelease(5, 0));
  const int tok = screen->findRow("700 tok");
  type(mousePress(5, tok) + mouseRelease(5, tok));
  settle();
  EXPECT_FALSE(screen->contains("print('line 1')")) << screenText();

  // The meter counts down to the new value, then flashes the charge.
  ASSERT_TRUE(waitUntil([&] {
    return screen->row(0).find("-700 ") != std::string::npos &&
           screen->row(0).ends_with("\xe2\x97\x86 34300 / 35k");
  })) << screenText();
  EXPECT_EQ(screen->row(0).find("\xe2\x96\xbc"), std::string::npos) << "the countdown is over";
  ASSERT_TRUE(waitUntil([&] { return screen->row(0).find("-700") == std::string::npos; })) << screenText();

  EXPECT_EQ(readFile(dataFile("usage.json")), R"({"day":")" + today() + R"(","used":700})");
  EXPECT_EQ(modeOf(dataFile("usage.json")), 0600u);

  // The service got the question after the system prompt, streamed.
  auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 1u);
  auto body = turns[0].json();
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["model"], "velmar-x1");
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][1]["content"], "show me some code");
  EXPECT_EQ(turns[0].header("Authorization").value_or(""), "Bearer " + validKey);

  type(key::ctrlC);
  expectExitAndRestored();
}

// A restart on the same day starts from the saved count.
TEST_F(Reply, TheDaysCountSurvivesARestart) {
  saveKey();
  std::ofstream(dataFile("usage.json")) << R"({"day":")" << today() << R"(","used":30000})";
  start(80, 24);
  ASSERT_TRUE(waitUntil([&] { return screen->row(0).ends_with("\xe2\x97\x86 5000 / 35k"); })) << screenText();
  // At the low mark the count changes colour.
  const int col = static_cast<int>(screen->row(0).find("5000"));
  auto low = screen->cell(0, col).fg;
  type(key::esc);
  expectExitAndRestored();

  std::ofstream(dataFile("usage.json"), std::ios::trunc) << R"({"day":"1999-01-01","used":30000})";
  start(80, 24);
  ASSERT_TRUE(waitUntil([&] { return screen->row(0).ends_with("\xe2\x97\x86 35000 / 35k"); })) << screenText();
  EXPECT_NE(screen->cell(0, col).fg, low);
  type(key::esc);
  expectExitAndRestored();
}

}  // namespace
}  // namespace e2e
