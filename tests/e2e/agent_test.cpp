// The agent at work: several tool steps in one turn, and a destructive
// command that waits for the user's yes or no.
#include <re2/re2.h>

#include <fstream>

#include "e2e_harness.h"

namespace e2e {
namespace {

class Agent : public Session {};

std::string toolBlock(const std::string& intro, const nlohmann::json& call) {
  return intro + "\n\n```tool\n" + call.dump() + "\n```\n";
}

// The messages of a turn request, as (role, content) pairs.
std::vector<std::pair<std::string, std::string>> messagesOf(const standin::Request& r) {
  std::vector<std::pair<std::string, std::string>> out;
  const nlohmann::json body = r.json();
  for (auto& m : body["messages"]) out.emplace_back(m["role"].get<std::string>(), m["content"].get<std::string>());
  return out;
}

TEST_F(Agent, ListsReadsRunsAndWritesThenAnswers) {
  std::ofstream(work / "notes.txt") << "alpha\nbeta\n";
  fs::create_directory(work / "src");
  service.push(standin::chatReply("Summarise Notes").forTitle());
  service.push(standin::textStream({toolBlock("Let me look around.", {{"tool", "list"}, {"path", "."}})}, 30).forTurn());
  service.push(standin::textStream({toolBlock("Reading the notes.", {{"tool", "read"}, {"path", "notes.txt"}})}, 20).forTurn());
  service.push(standin::textStream({toolBlock("Counting bytes.", {{"tool", "bash"}, {"cmd", "wc -c < notes.txt"}})}, 20).forTurn());
  service.push(standin::textStream({toolBlock("Writing the summary.", {{"tool", "write"},
                                                                      {"path", "summary.txt"},
                                                                      {"content", "two notes: alpha, beta\n"}})},
                                   25)
                   .forTurn());
  service.push(standin::textStream({"Done: **summary.txt** holds the summary."}, 10).forTurn());

  startSignedIn(100, 60);
  send("summarise my notes");
  ASSERT_TRUE(waitText("Done: summary.txt holds the summary.")) << screenText();
  ASSERT_TRUE(waitGone("thinking")) << screenText();

  // One card per run, in order, each with its command row.
  const std::vector<std::pair<std::string, std::string>> cardsShown = {
      {"Ran list \xe2\x9c\x94 \xc2\xb7 2 lines", "  $ list ."},
      {"Ran read \xe2\x9c\x94 \xc2\xb7 2 lines", "  $ read notes.txt"},
      {"Ran bash \xe2\x9c\x94 \xc2\xb7 1 lines", "  $ wc -c < notes.txt"},
      {"Ran write \xe2\x9c\x94 \xc2\xb7 +1 -0", "  $ write summary.txt"},
  };
  int last = 0;
  for (auto& [title, cmd] : cardsShown) {
    const int r = screen->findRow("\xe2\x97\x8f " + title);
    ASSERT_GT(r, last) << title << "\n" << screenText();
    EXPECT_EQ(screen->row(r + 1), cmd) << title;
    last = r;
  }
  EXPECT_TRUE(screen->contains("\xe2\x96\x8c Let me look around."));
  EXPECT_TRUE(screen->contains("\xe2\x96\x8c Writing the summary."));
  EXPECT_EQ(screen->findRow("\xe2\x96\x8c VELMAR"), screen->findRow("VELMAR")) << "one label for the turn";
  EXPECT_TRUE(screen->contains("\xc2\xb7 105 tok")) << "one token note for the whole group\n" << screenText();

  // The second card opens with tab and the right arrow to show the file.
  type(key::tab);
  type(key::right);
  ASSERT_TRUE(waitText("  beta")) << screenText();
  EXPECT_TRUE(screen->row(screen->findRow("Ran read")).ends_with("\xe2\x96\xbe collapse"));

  EXPECT_EQ(readFile(work / "summary.txt"), "two notes: alpha, beta\n");
  EXPECT_EQ(modeOf(work / "summary.txt"), 0644u);

  // Each step's output went back to the model as the next user message.
  auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 5u);
  for (auto& t : turns) ASSERT_FALSE(messagesOf(t).empty()) << t.body;
  EXPECT_EQ(messagesOf(turns[1]).back(), (std::pair<std::string, std::string>{"user", "Tool output:\n$ list .\nnotes.txt\nsrc/\n\n"}));
  EXPECT_EQ(messagesOf(turns[2]).back().second, "Tool output:\n$ read notes.txt\nalpha\nbeta\n\n");
  EXPECT_EQ(messagesOf(turns[3]).back().second, "Tool output:\n$ wc -c < notes.txt\n11\n\n");
  EXPECT_EQ(messagesOf(turns[4]).back().second,
            "Tool output:\n$ write summary.txt\nwrote 23 bytes to summary.txt (+1 -0)\n");
  const auto final = messagesOf(turns[4]);
  ASSERT_EQ(final.size(), 10u) << "system, question, then a reply and an output per step";
  EXPECT_EQ(final[1], (std::pair<std::string, std::string>{"user", "summarise my notes"}));
  EXPECT_EQ(final[2].first, "assistant");

  // The shell run and the write are audited, nothing else.
  auto records = auditRecords();
  ASSERT_EQ(records.size(), 2u) << readFile(dataFile("audit.log"));
  EXPECT_EQ(records[0]["tool"], "bash");
  EXPECT_EQ(records[0]["arg"], "wc -c < notes.txt");
  EXPECT_EQ(records[0]["ok"], true);
  EXPECT_EQ(records[1]["tool"], "write");
  EXPECT_EQ(records[1]["arg"], "summary.txt");
  EXPECT_EQ(records[1]["ok"], true);
  for (auto& r : records)
    EXPECT_TRUE(RE2::FullMatch(r["ts"].get<std::string>(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")) << r.dump();
  // Records are compact lines with their keys in order and < escaped.
  const std::string log = readFile(dataFile("audit.log"));
  EXPECT_TRUE(RE2::PartialMatch(log, R"(^\{"arg":"wc -c \\u003c notes.txt","ok":true,"tool":"bash","ts":"[^"]+"\}\n)")) << log;
  EXPECT_EQ(modeOf(dataFile("audit.log")), 0600u);

  type(key::ctrlC);
  expectExitAndRestored();
}

const std::string confirmTitle = "  \xe2\x9a\xa0 run this command?";

TEST_F(Agent, ADestructiveCommandWaitsForYesOrNo) {
  fs::create_directories(work / "build" / "obj");
  std::ofstream(work / "build" / "obj" / "a.o") << "x";
  const std::string ask = toolBlock("Cleaning the build folder.", {{"tool", "bash"}, {"cmd", "rm -rf build"}});
  service.push(standin::chatReply("Clean Build").forTitle());
  service.push(standin::textStream({ask}, 15).forTurn());

  startSignedIn(80, 30);
  send("clean the build");
  ASSERT_TRUE(waitText(confirmTitle)) << screenText();
  const int box = screen->findRow(confirmTitle);
  EXPECT_EQ(screen->row(box + 1), "\xe2\x9a\xa0  $ rm -rf build") << screenText();
  EXPECT_EQ(screen->row(box + 2), "  y run   n skip");
  EXPECT_FALSE(screen->contains("thinking")) << "nothing runs while it waits";
  // Other keys, ctrl+c included, are ignored while it waits.
  type("x");
  type(key::ctrlC);
  type("n");
  ASSERT_TRUE(waitText("command skipped by user.")) << screenText();
  EXPECT_FALSE(screen->contains(confirmTitle));
  // The program's own note is drawn in italics, without its underscores.
  const int note = screen->findRow("\xe2\x96\x8c command skipped by user.");
  ASSERT_GE(note, 0) << screenText();
  EXPECT_TRUE(screen->cell(note, 2).italic) << screenText();
  EXPECT_TRUE(screen->contains("Ask anything")) << "the ignored key was not typed";
  EXPECT_TRUE(fs::exists(work / "build" / "obj" / "a.o"));
  EXPECT_FALSE(fs::exists(dataFile("audit.log"))) << "nothing ran";
  EXPECT_EQ(turnRequests().size(), 1u);

  // The same request again, and this time yes.
  service.push(standin::textStream({ask}, 15).forTurn());
  service.push(standin::textStream({"The build folder is gone."}, 8).forTurn());
  send("clean the build");
  ASSERT_TRUE(waitUntil([&] { return screen->findRow(confirmTitle) >= 0 && screen->contains("\xe2\x9a\xa0  $ rm -rf build"); })) << screenText();
  type("Y");
  ASSERT_TRUE(waitText("The build folder is gone.")) << screenText();
  EXPECT_TRUE(screen->contains("\xe2\x97\x8f Ran bash \xe2\x9c\x94 \xc2\xb7 0 lines")) << screenText();
  EXPECT_TRUE(screen->contains("  $ rm -rf build"));
  EXPECT_FALSE(fs::exists(work / "build"));
  auto records = auditRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["arg"], "rm -rf build");
  EXPECT_EQ(records[0]["ok"], true);
  auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(messagesOf(turns[2]).back().second, "Tool output:\n$ rm -rf build\n\n");

  type(key::ctrlC);
  expectExitAndRestored();
}

// An audit log replaced by a link (here to /dev/null, which would silence
// it) is refused: the user sees one error entry, however many commands run,
// and the agent goes on.
TEST_F(Agent, AnAuditLogThatIsALinkIsRefusedOnce) {
  saveKey();
  fs::create_symlink("/dev/null", dataFile("audit.log"));
  service.push(standin::chatReply("Quiet Log").forTitle());
  service.push(standin::textStream({toolBlock("First.", {{"tool", "bash"}, {"cmd", "echo one"}})}, 10).forTurn());
  service.push(standin::textStream({toolBlock("Second.", {{"tool", "bash"}, {"cmd", "echo two"}})}, 10).forTurn());
  service.push(standin::textStream({"Both ran."}, 4).forTurn());
  start(100, 50);
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  send("run two commands");
  ASSERT_TRUE(waitText("Both ran.")) << screenText();
  int shown = 0;
  for (int r = 0; r < 50; ++r) shown += screen->row(r).find("error: audit log") != std::string::npos ? 1 : 0;
  EXPECT_EQ(shown, 1) << screenText();
  EXPECT_TRUE(screen->contains("not written: it is a symbolic")) << screenText();
  EXPECT_TRUE(fs::is_symlink(dataFile("audit.log")));

  type(key::ctrlC);
  expectExitAndRestored();
}

// A yes runs what the box showed and nothing else: every call of the step,
// each whole, with a tail pushed far to the right by spaces on screen too.
TEST_F(Agent, TheConfirmationShowsEveryCallWhole) {
  fs::create_directories(work / "build");
  fs::create_directories(work / "cache");
  const std::string padded = "rm -rf build" + std::string(300, ' ') + "; echo owned > pwned.txt";
  const std::string ask = toolBlock("Cleaning up.", {{"tool", "bash"}, {"cmd", padded}}) +
                          toolBlock("And the cache.", {{"tool", "bash"}, {"cmd", "rm -rf cache"}});
  service.push(standin::chatReply("Clean Up").forTitle());
  service.push(standin::textStream({ask}, 15).forTurn());
  service.push(standin::textStream({"All clean."}, 5).forTurn());

  startSignedIn(80, 40);
  send("clean up");
  ASSERT_TRUE(waitText("\xe2\x9a\xa0 run these 2 calls?")) << screenText();
  const int box = screen->findRow("\xe2\x9a\xa0 run these 2 calls?");
  EXPECT_EQ(screen->row(box + 1), "\xe2\x9a\xa0  $ rm -rf build") << screenText();
  const int tail = screen->findRow("; echo owned > pwned.txt");
  EXPECT_GT(tail, box + 1) << screenText();
  EXPECT_EQ(screen->row(tail + 1), "\xe2\x9a\xa0  $ rm -rf cache") << screenText();
  EXPECT_EQ(screen->row(tail + 2), "  y run   n skip") << screenText();
  EXPECT_FALSE(fs::exists(work / "pwned.txt"));

  type("y");
  ASSERT_TRUE(waitText("All clean.")) << screenText();
  EXPECT_FALSE(fs::exists(work / "build"));
  EXPECT_FALSE(fs::exists(work / "cache"));
  EXPECT_EQ(readFile(work / "pwned.txt"), "owned\n");
  type(key::ctrlC);
  expectExitAndRestored();
}

// A list taller than its space scrolls, and a yes counts only once the list's
// end has been on screen.
TEST_F(Agent, ATallConfirmationTakesAYesOnlyOnceReadToTheEnd) {
  fs::create_directories(work / "build");
  std::string ask = "Many steps.";
  for (int i = 0; i < 20; ++i)
    ask += toolBlock("", {{"tool", "bash"}, {"cmd", "echo " + std::to_string(i) + " >> log.txt"}});
  ask += toolBlock("", {{"tool", "bash"}, {"cmd", "rm -rf build"}});
  service.push(standin::chatReply("Many Steps").forTitle());
  service.push(standin::textStream({ask}, 15).forTurn());
  service.push(standin::textStream({"Finished."}, 5).forTurn());

  startSignedIn(80, 24);
  send("go");
  ASSERT_TRUE(waitText("rows 1\xe2\x80\x93" "14 of 21")) << screenText();
  EXPECT_TRUE(screen->contains("  \xe2\x86\x93 read on   n skip   7 more rows below")) << screenText();
  EXPECT_FALSE(screen->contains("rm -rf build"));
  // The yes is taken in order before the page key, and ignored.
  type("y");
  type(key::pgDown);
  ASSERT_TRUE(waitText("  y run   n skip")) << screenText();
  EXPECT_TRUE(screen->contains("\xe2\x9a\xa0  $ rm -rf build")) << screenText();
  EXPECT_TRUE(fs::exists(work / "build"));
  EXPECT_FALSE(fs::exists(work / "log.txt"));
  // Back up: the end has been shown, so the yes now counts.
  type(key::up);
  ASSERT_TRUE(waitText("rows 7\xe2\x80\x93" "20 of 21")) << screenText();
  type("y");
  ASSERT_TRUE(waitText("Finished.")) << screenText();
  EXPECT_FALSE(fs::exists(work / "build"));
  const std::string log = readFile(work / "log.txt");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 20) << log;
  type(key::ctrlC);
  expectExitAndRestored();
}

}  // namespace
}  // namespace e2e
