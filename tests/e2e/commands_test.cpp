// Slash commands and the keys that move through a conversation: /run, /sid,
// /retry, /clear and ctrl+l, scrolling by keys and wheel, and resizing.
#include <re2/re2.h>

#include <fstream>

#include "e2e_harness.h"

namespace e2e {
namespace {

class Commands : public Session {
 protected:
  // The conversation the last turn request carried, without the system
  // prompt, as "role: content" lines.
  std::vector<std::string> lastSent() {
    auto turns = turnRequests();
    if (turns.empty()) return {};
    const nlohmann::json body = turns.back().json();
    std::vector<std::string> out;
    for (auto& m : body["messages"]) out.push_back(m["role"].get<std::string>() + ": " + m["content"].get<std::string>());
    if (!out.empty()) out.erase(out.begin());
    return out;
  }
  // Sends a line and waits for the reply `text` to finish.
  void ask(const std::string& line, const std::string& reply, int64_t toks) {
    service.push(standin::textStream({reply}, toks).forTurn());
    send(line);
    ASSERT_TRUE(waitText("\xe2\x96\x8c " + reply)) << screenText();
    ASSERT_TRUE(waitGone("thinking")) << screenText();
  }
};

TEST_F(Commands, RunSidRetryAndClearing) {
  std::ofstream(work / "a.txt") << "a";
  fs::create_directory(work / "d");
  startSignedIn(80, 24);

  // /run from the home screen: the chat screen with the echo and the card,
  // audited, and nothing asked of the service.
  send("/run ls");
  ASSERT_TRUE(waitText("\xe2\x97\x8f Ran bash \xe2\x9c\x94 \xc2\xb7 2 lines")) << screenText();
  EXPECT_TRUE(screen->contains("/run ls"));
  EXPECT_TRUE(screen->contains("  $ ls"));
  type(key::tab);
  type(key::right);
  ASSERT_TRUE(waitText("  a.txt")) << screenText();
  EXPECT_TRUE(screen->contains("  d"));
  EXPECT_EQ(service.requests().size(), 0u);
  auto records = auditRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["arg"], "ls");
  EXPECT_EQ(records[0]["tool"], "bash");

  // /sid before the first line.
  send("/sid");
  ASSERT_TRUE(waitText("\xe2\x96\x8c session")) << screenText();
  EXPECT_TRUE(screen->contains("title _\xe2\x80\x94 set after your first message_")) << screenText();
  EXPECT_TRUE(screen->contains("tokens spent 0"));
  const int idRow = screen->findRow("\xe2\x80\xa2 id ");
  ASSERT_GT(idRow, 0);
  std::string id;
  EXPECT_TRUE(RE2::PartialMatch(screen->row(idRow), R"(id\s+([0-9a-f]{12})$)", &id)) << screen->row(idRow);

  // The first line: a reply, and the title the model gives the session.
  service.push(standin::chatReply("Up Question").forTitle());
  ask("what is up", "Reply one.", 5);
  ASSERT_TRUE(waitRequests(2));
  // The title's answer may come in after the reply's: it is saved when it has.
  ASSERT_TRUE(waitUntil([&] {
    return readFile(dataFile("sessions/" + id + ".jsonl")).find("\"type\":\"title\"") !=
           std::string::npos;
  }));
  send("/sid");
  ASSERT_TRUE(waitText("title Up Question")) << screenText();
  EXPECT_TRUE(screen->contains("id  " + id)) << "one session id for the run";
  EXPECT_TRUE(screen->contains("tokens spent 5"));

  // /retry: the last exchange goes and the question is asked again.
  service.push(standin::textStream({"Reply two."}, 6).forTurn());
  send("/retry");
  ASSERT_TRUE(waitText("\xe2\x96\x8c Reply two.")) << screenText();
  ASSERT_TRUE(waitGone("thinking")) << screenText();
  EXPECT_FALSE(screen->contains("Reply one."));
  EXPECT_EQ(lastSent(), (std::vector<std::string>{"user: what is up"}));
  EXPECT_FALSE(screen->contains("tokens spent 5")) << "what followed the question went with it";

  // /clear empties the transcript and the context.
  send("/clear");
  ASSERT_TRUE(waitGone("VELMAR")) << screenText();
  EXPECT_FALSE(screen->contains("what is up"));
  EXPECT_TRUE(screen->contains("\xe2\x96\x92")) << "the empty transcript shows the dim mark";
  ask("after clear", "Fresh start.", 3);
  EXPECT_EQ(lastSent(), (std::vector<std::string>{"user: after clear"}));

  // So does ctrl+l.
  type(key::ctrlL);
  ASSERT_TRUE(waitGone("Fresh start.")) << screenText();
  EXPECT_FALSE(screen->contains("after clear"));
  ask("after ctrl+l", "Fresh again.", 3);
  EXPECT_EQ(lastSent(), (std::vector<std::string>{"user: after ctrl+l"}));
  // The session is the same one.
  send("/sid");
  ASSERT_TRUE(waitText("title Up Question")) << screenText();
  EXPECT_TRUE(screen->contains("tokens spent 17"));

  type(key::ctrlC);
  expectExitAndRestored();
}

std::string hint(int n) {
  return "\xe2\x86\x93 " + std::to_string(n) + " more lines below \xe2\x80\x94 press \xe2\x86\x93/PgDn";
}

TEST_F(Commands, ScrollingByKeysAndWheelAndResizing) {
  startSignedIn(80, 24);
  send("/help");
  ASSERT_TRUE(waitText("/exit")) << screenText();
  send("/help");
  // Two help lists: 2 × (label, 14 rows, empty row) = 32 transcript rows in
  // an 18-row view, so the view can move up by 14.
  ASSERT_TRUE(waitUntil([&] { return screen->row(17).find("/exit") != std::string::npos; })) << screenText();
  EXPECT_NE(screen->row(1).find("/exit"), std::string::npos) << screenText();

  type(key::pgUp);
  ASSERT_TRUE(waitText(hint(10))) << screenText();
  EXPECT_EQ(screen->findRow(hint(10)), 18) << "the hint takes the last transcript row";
  type(wheelUp(40, 5));
  ASSERT_TRUE(waitText(hint(13))) << "the wheel moves 3\n" << screenText();
  type(key::pgUp);  // up to the top
  ASSERT_TRUE(waitText(hint(14))) << screenText();
  EXPECT_NE(screen->row(1).find("\xe2\x96\x8c VELMAR"), std::string::npos) << screenText();
  type(wheelDown(40, 5));
  ASSERT_TRUE(waitText(hint(11))) << screenText();
  type(key::down);
  ASSERT_TRUE(waitText(hint(10))) << screenText();
  type(key::up);
  ASSERT_TRUE(waitText(hint(11))) << screenText();
  type(key::pgDown);
  ASSERT_TRUE(waitText(hint(1))) << screenText();
  type(key::pgDown);
  ASSERT_TRUE(waitGone("more lines below")) << screenText();
  EXPECT_NE(screen->row(17).find("/exit"), std::string::npos) << screenText();
  type(key::pgDown);  // at the bottom already
  type(key::pgUp);
  ASSERT_TRUE(waitText(hint(10))) << screenText();

  // A tiny window is laid out at its own size; the program goes on, and the
  // old size brings the old layout back, still scrolled.
  resize(20, 8);
  ASSERT_TRUE(waitUntil([&] { return screen->row(7) == "  velmar-x1 \xc2\xb7 medium"; }))
      << "the footer without its hints\n" << screenText();
  resize(80, 24);
  ASSERT_TRUE(waitUntil([&] {
    return screen->row(0).starts_with("  velmar-x1 \xc2\xb7 medium   tab cards") &&
           screen->row(22).starts_with("  Build \xc2\xb7 velmar-x1 \xc2\xb7 medium   enter send");
  })) << screenText();
  ASSERT_TRUE(waitText(hint(10))) << screenText();
  // Typing still works after all that.
  type("still here");
  ASSERT_TRUE(waitText("\xe2\x96\x8c still here")) << screenText();
  type(key::ctrlC);
  expectExitAndRestored();
}

}  // namespace
}  // namespace e2e
