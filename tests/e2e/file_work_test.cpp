// Real work on a real file in a pseudo-terminal: a read that follows the
// hint to a far line, an edit whose card shows its diff, and the approval
// modes that make writes ask, or refuse them.
#include <sys/stat.h>

#include <fstream>

#include "e2e_harness.h"

namespace e2e {
namespace {

// Drives the program in a pseudo-terminal against a scripted service and checks the same tool work
// from the screen, from the files in `work` and from the tool output sent back to the model. A
// test queues one title reply and a series of turn replies, and a tool call in one reply makes the
// program send its result as the last message of the following request. The fixture's helpers read
// those requests back, so their order has to match the order of the queued replies.
class FileWork : public Session {
 protected:
  // Starts with a saved key and `args` on the command line.
  void startWithArgs(std::vector<std::string> args, int cols = 100, int rows = 40) {
    saveKey();
    testsupport::PtyOptions o = options(cols, rows);
    for (auto& a : args) o.argv.push_back(std::move(a));
    startWith(o);
    // A fatal assertion returns from this helper alone, so the calling test still runs on after a
    // failed start.
    ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  }

  // The last message of turn request `n` (from 0).
  std::string lastMessageOf(size_t n) {
    const auto turns = turnRequests();
    // A request that has not arrived yet gives "", which lets a polling wait call this early.
    if (turns.size() <= n) return "";
    return turns[n].json()["messages"].back()["content"].get<std::string>();
  }

  // The last message of the first turn request whose last message holds
  // `part`; "" when none does.
  std::string toolOutputWith(std::string_view part) {
    // The requests are fetched again on each pass, so one that arrives during the scan is still
    // looked at.
    for (size_t n = 0; n < turnRequests().size(); ++n) {
      std::string m = lastMessageOf(n);
      if (m.find(part) != std::string::npos) return m;
    }
    return "";
  }
};

std::string toolBlock(const std::string& intro, const nlohmann::json& call) {
  // `dump()` writes one line and escapes newlines inside strings, so content such as "new\n"
  // cannot break the fence.
  return intro + "\n\n```tool\n" + call.dump() + "\n```\n";
}

const std::string confirmTitle = "  \xe2\x9a\xa0 run this command?";
const std::string changeTitle = "  \xe2\x9a\xa0 apply this change?";

TEST_F(FileWork, ReadsFarThroughTheHintAndEditsOneLine) {
  std::string text;
  // The number in each line makes "compute(250);" occur once, so the later edit has a single
  // match.
  for (int i = 1; i <= 300; ++i)
    text += "    int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // mode is set and the program starts.
  std::ofstream(work / "a.c") << text;
  ASSERT_EQ(::chmod((work / "a.c").c_str(), 0640), 0);

  service.push(standin::chatReply("Fix Line").forTitle());
  service.push(standin::textStream({toolBlock("Reading.", {{"tool", "read"}, {"path", "a.c"}})}, 10).forTurn());
  startSignedIn(100, 40);
  send("fix line 250");
  // The next reply is built from this hint, so it can be queued only once the request carrying the
  // hint has come in.
  ASSERT_TRUE(waitUntil([&] { return !toolOutputWith("next: ").empty(); })) << screenText();
  // The model follows the hint it was given, as written, to line 250.
  const std::string first = toolOutputWith("next: ");
  const size_t next = first.find("next: ");
  ASSERT_NE(next, std::string::npos) << first;
  // Skips the 6 characters of "next: " and stops before the last ']', which closes the bracketed
  // note, leaving just the JSON object.
  nlohmann::json hint = nlohmann::json::parse(first.substr(next + 6, first.rfind(']') - next - 6));
  EXPECT_EQ(hint["tool"], "read");
  hint["offset"] = 250;
  hint["limit"] = 1;
  service.push(standin::textStream({toolBlock("Line 250.", hint)}, 10).forTurn());
  service.push(standin::textStream({toolBlock("Fixing it.", {{"tool", "edit"},
                                                               {"path", "a.c"},
                                                               {"old", "compute(250);"},
                                                               {"new", "compute(250) + 1;"}})},
                                   10)
                   .forTurn());
  service.push(standin::textStream({"Fixed."}, 5).forTurn());
  ASSERT_TRUE(waitText("Fixed.")) << screenText();
  ASSERT_TRUE(waitGone("thinking")) << screenText();

  EXPECT_EQ(toolOutputWith("value_250"),
            "Tool output:\n$ read a.c\n    int value_250 = compute(250);\n\xE2\x80\xA6[truncated]\n"
            "[lines 250-250 of 300; next: {\"tool\":\"read\",\"path\":\"a.c\",\"offset\":251}]\n");
  EXPECT_EQ(toolOutputWith("$ edit"), "Tool output:\n$ edit a.c\nedited a.c (+1 -1)\n");
  // The card: its counts in the header, and open (a short diff) with the
  // removed and the added line.
  const int card = screen->findRow("\xe2\x97\x8f Ran edit \xe2\x9c\x94 \xc2\xb7 +1 -1");
  ASSERT_GE(card, 0) << screenText();
  EXPECT_TRUE(screen->contains("  -    int value_250 = compute(250);")) << screenText();
  EXPECT_TRUE(screen->contains("  +    int value_250 = compute(250) + 1;")) << screenText();
  EXPECT_TRUE(screen->contains("@@ -247,7 +247,7 @@")) << screenText();

  std::string want = text;
  // 13 is the length of "compute(250);".
  want.replace(want.find("compute(250);"), 13, "compute(250) + 1;");
  EXPECT_EQ(readFile(work / "a.c"), want);
  EXPECT_EQ(modeOf(work / "a.c"), 0640u);
  const auto records = auditRecords();
  // Two reads and one edit ran, yet one record is expected: reads leave none.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["tool"], "edit");

  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(FileWork, EditsModeAsksWithTheDiffAndAlwaysCoversOnePath) {
  std::ofstream(work / "a.txt") << "old\n";
  const auto writeA = toolBlock("Writing a.", {{"tool", "write"}, {"path", "a.txt"}, {"content", "new\n"}});
  service.push(standin::chatReply("Write").forTitle());
  service.push(standin::textStream({writeA}, 10).forTurn());
  startWithArgs({"--approval", "edits"});
  EXPECT_TRUE(screen->contains("approval edits")) << screenText();
  send("write a");
  ASSERT_TRUE(waitText(changeTitle)) << screenText();
  EXPECT_TRUE(screen->contains("    -old")) << screenText();
  EXPECT_TRUE(screen->contains("    +new")) << screenText();
  EXPECT_TRUE(screen->contains("  y run   a always   n skip")) << screenText();
  type("n");
  ASSERT_TRUE(waitText("command skipped by user.")) << screenText();
  EXPECT_EQ(readFile(work / "a.txt"), "old\n");

  // The next request tells the model; this time "a" answers, and a later
  // write of the same path runs unasked, one of another path asks.
  service.push(standin::textStream({writeA}, 10).forTurn());
  service.push(standin::textStream({toolBlock("Again.", {{"tool", "write"}, {"path", "a.txt"}, {"content", "newer\n"}})}, 10).forTurn());
  service.push(standin::textStream({toolBlock("And b.", {{"tool", "write"}, {"path", "b.txt"}, {"content", "b\n"}})}, 10).forTurn());
  send("go on");
  ASSERT_TRUE(waitText(changeTitle)) << screenText();
  const auto asked = turnRequests().back().json()["messages"];
  // The last message is "go on", so the skipped call's result sits just before it.
  EXPECT_EQ(asked[asked.size() - 2]["content"],
            "Tool output:\n$ write a.txt\ncommand skipped by user\n");
  type("a");
  // This text comes after both writes of a.txt, so the prompt checked next belongs to b.txt.
  ASSERT_TRUE(waitText("And b.")) << screenText();
  ASSERT_TRUE(waitText(changeTitle)) << screenText();
  EXPECT_TRUE(screen->contains("\xe2\x80\xba  write b.txt")) << screenText();
  // "a" was typed once, for "new"; finding "newer" shows the second write ran without a prompt.
  EXPECT_EQ(readFile(work / "a.txt"), "newer\n");
  EXPECT_FALSE(fs::exists(work / "b.txt"));
  type("n");
  ASSERT_TRUE(waitText("command skipped by user.")) << screenText();

  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(FileWork, ReadOnlyModeRefusesWritesAndCommandsButLists) {
  service.push(standin::chatReply("Look").forTitle());
  service.push(standin::textStream({toolBlock("Writing.", {{"tool", "write"}, {"path", "w.txt"}, {"content", "x"}})}, 10).forTurn());
  service.push(standin::textStream({toolBlock("Touching.", {{"tool", "bash"}, {"cmd", "touch x"}})}, 10).forTurn());
  service.push(standin::textStream({toolBlock("Listing.", {{"tool", "bash"}, {"cmd", "ls"}})}, 10).forTurn());
  service.push(standin::textStream({"Planned."}, 5).forTurn());
  std::ofstream(work / "here.txt") << "x";
  startWithArgs({"--approval", "read-only"});
  send("look around");
  ASSERT_TRUE(waitText("Planned.")) << screenText();
  EXPECT_FALSE(screen->contains(confirmTitle));
  EXPECT_FALSE(screen->contains(changeTitle));
  // Request 0 ends with the user's line, so request n ends with the result of the nth tool call:
  // write, touch, then ls.
  EXPECT_EQ(lastMessageOf(1), "Tool output:\n$ write w.txt\nrefused: read-only mode\n");
  EXPECT_EQ(lastMessageOf(2), "Tool output:\n$ touch x\nrefused: read-only mode\n");
  EXPECT_EQ(lastMessageOf(3), "Tool output:\n$ ls\nhere.txt\n\n");
  EXPECT_FALSE(fs::exists(work / "w.txt"));
  EXPECT_FALSE(fs::exists(work / "x"));

  type(key::ctrlC);
  expectExitAndRestored();
}

}  // namespace
}  // namespace e2e
