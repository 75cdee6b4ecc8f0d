// Input that saves typing: editing keys, lines recalled across runs, and the
// clipboard.
#include "e2e_harness.h"

namespace e2e {
namespace {

namespace ctrl {
inline constexpr std::string_view u = "\x15";
inline constexpr std::string_view w = "\x17";
inline constexpr std::string_view p = "\x10";
inline constexpr std::string_view n = "\x0e";
inline constexpr std::string_view a = "\x01";
inline constexpr std::string_view e = "\x05";
inline constexpr std::string_view r = "\x12";
}  // namespace ctrl

class Input : public Session {
 protected:
  bool waitIdle() { return waitGone("thinking", 20s); }
  void quit() {
    type(key::ctrlC);
    expectExitAndRestored();
  }
  // The chat screen's input box with `text` in it.
  bool waitInput(std::string_view text) { return waitText("\xe2\x96\x8c " + std::string(text)); }
};

// Typed at the cursor: a character after ← lands before the last one, and
// after ctrl+a at the start; the line sent is the line as edited.
TEST_F(Input, TypingGoesWhereTheCursorIs) {
  service.push(std::move(standin::chatReply("Greeting").forTitle()));
  service.push(std::move(standin::textStream({"Hi."}, 3).forTurn()));
  startSignedIn();
  type("helo");
  ASSERT_TRUE(waitText("helo")) << screenText();
  type(key::left);
  type("l");
  ASSERT_TRUE(waitText("\xe2\x96\x8c hello")) << screenText();
  type(ctrl::a);
  type("say ");
  ASSERT_TRUE(waitText("\xe2\x96\x8c say hello")) << screenText();
  type(ctrl::e);
  type("!");
  ASSERT_TRUE(waitText("\xe2\x96\x8c say hello!")) << screenText();
  type(key::enter);
  ASSERT_TRUE(waitText("Hi.")) << screenText();
  const auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].json()["messages"].back()["content"], "say hello!");
  quit();
}

// ctrl+j and a "\" before enter each start a new line in the box; the
// message sent keeps the line breaks.
TEST_F(Input, CtrlJAndABackslashStartNewLines) {
  service.push(std::move(standin::chatReply("Lines").forTitle()));
  service.push(std::move(standin::textStream({"Got them."}, 3).forTurn()));
  startSignedIn();
  type("first");
  type("\n");
  type("second \\");
  type(key::enter);
  type("third");
  ASSERT_TRUE(waitText("  third")) << screenText();
  EXPECT_TRUE(screen->contains("\xe2\x96\x8c first")) << screenText();
  EXPECT_TRUE(screen->contains("  second")) << screenText();
  EXPECT_TRUE(turnRequests().empty()) << "nothing was sent yet";
  type(key::enter);
  ASSERT_TRUE(waitText("Got them.")) << screenText();
  const auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].json()["messages"].back()["content"], "first\nsecond \nthird");
  quit();
}

// A line sent while a reply streams is shown as queued and goes to the model
// once the turn has ended.
TEST_F(Input, ALineSentDuringAReplyIsSentWhenTheTurnEnds) {
  service.push(std::move(standin::chatReply("Queue").forTitle()));
  service.push(std::move(heldStream({"Part one. ", "Part two."}, -1, 0, "rest").forTurn()));
  service.push(std::move(standin::textStream({"Second reply."}, 3).forTurn()));
  startSignedIn();
  send("first question");
  ASSERT_TRUE(waitText("Part one.")) << screenText();
  send("second question");
  ASSERT_TRUE(waitText("queued")) << screenText();
  EXPECT_TRUE(screen->contains("› second question")) << screenText();
  EXPECT_EQ(turnRequests().size(), 1u);
  service.release("rest");
  ASSERT_TRUE(waitText("Second reply.")) << screenText();
  ASSERT_TRUE(waitGone("queued")) << screenText();
  const auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 2u);
  const auto messages = turns[1].json()["messages"];
  EXPECT_EQ(messages[messages.size() - 2]["content"], "Part one. Part two.");
  EXPECT_EQ(messages.back()["content"], "second question");
  quit();
}

// A 60-line paste is one chip in the box: the home screen keeps its meter
// and status rows, and the request carries every line.
TEST_F(Input, ABigPasteIsAChipAndIsSentWhole) {
  service.push(std::move(standin::chatReply("Paste").forTitle()));
  service.push(std::move(standin::textStream({"Read them."}, 3).forTurn()));
  startSignedIn();
  std::string pasted;
  for (int k = 1; k <= 60; ++k) pasted += "row " + std::to_string(k) + (k < 60 ? "\r" : "");
  type("look: ");
  type("\x1b[200~" + pasted + "\x1b[201~");
  ASSERT_TRUE(waitText("[pasted 60 lines \xc2\xb7 0.4 KB]")) << screenText();
  EXPECT_TRUE(screen->contains("35000")) << screenText();
  EXPECT_TRUE(screen->contains("Build \xc2\xb7 velmar-x1")) << screenText();
  EXPECT_FALSE(screen->contains("row 2")) << screenText();
  type(key::enter);
  ASSERT_TRUE(waitText("Read them.")) << screenText();
  const auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 1u);
  std::string want = "look: ";
  for (int k = 1; k <= 60; ++k) want += "row " + std::to_string(k) + (k < 60 ? "\n" : "");
  EXPECT_EQ(turns[0].json()["messages"].back()["content"], want);
  quit();
}

TEST_F(Input, CtrlWDropsWordsAndCtrlUClearsOnBothScreens) {
  startSignedIn();
  type("make test now");
  ASSERT_TRUE(waitText("make test now")) << screenText();
  type(ctrl::w);
  ASSERT_TRUE(waitGone("make test now")) << screenText();
  EXPECT_TRUE(screen->contains("make test")) << screenText();
  type(ctrl::u);
  ASSERT_TRUE(waitText("Type anything")) << screenText();
  EXPECT_FALSE(screen->contains("make test")) << screenText();

  send("/cwd");
  ASSERT_TRUE(waitText("Ask anything")) << screenText();
  type("one two three");
  ASSERT_TRUE(waitInput("one two three")) << screenText();
  type(ctrl::w);
  type(ctrl::w);
  type("2");
  ASSERT_TRUE(waitInput("one 2")) << screenText();
  type(ctrl::u);
  ASSERT_TRUE(waitText("Ask anything")) << screenText();
  quit();
}

TEST_F(Input, CtrlPRecallsALineSentInAnEarlierRun) {
  service.push(std::move(standin::chatReply("Earlier").forTitle()));
  service.push(std::move(standin::textStream({"First answer."}, 3).forTurn()));
  startSignedIn();
  send("what is in this folder");
  ASSERT_TRUE(waitText("First answer.")) << screenText();
  ASSERT_TRUE(waitIdle()) << screenText();
  quit();
  EXPECT_EQ(modeOf(dataFile("history")), 0600u);
  EXPECT_EQ(readFile(dataFile("history")), "\"what is in this folder\"\n");

  service.push(std::move(standin::chatReply("Later").forTitle()));
  service.push(std::move(standin::textStream({"Second answer."}, 3).forTurn()));
  start();
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  type(ctrl::p);
  ASSERT_TRUE(waitText("what is in this folder")) << screenText();
  // Edited and sent, the line is sent as edited and kept anew.
  type(ctrl::w);
  type("file");
  type(key::enter);
  ASSERT_TRUE(waitText("Second answer.")) << screenText();
  const auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[1].json()["messages"].back()["content"], "what is in this file");
  ASSERT_TRUE(waitIdle()) << screenText();
  // Newest first: the edited line, then the one before; ctrl+n walks back.
  type(ctrl::p);
  ASSERT_TRUE(waitInput("what is in this file")) << screenText();
  type(ctrl::p);
  ASSERT_TRUE(waitInput("what is in this folder")) << screenText();
  type(ctrl::n);
  ASSERT_TRUE(waitInput("what is in this file")) << screenText();
  quit();
  EXPECT_EQ(readFile(dataFile("history")),
            "\"what is in this folder\"\n\"what is in this file\"\n");
}

// ctrl+r finds a line sent before by a piece of it, ctrl+r again an older
// one; enter puts the match in the input for editing without sending it.
TEST_F(Input, CtrlRSearchesTheLinesSentAndEnterTakesTheMatch) {
  service.push(std::move(standin::chatReply("Search").forTitle()));
  for (const char* answer : {"One.", "Two.", "Three."})
    service.push(std::move(standin::textStream({answer}, 3).forTurn()));
  startSignedIn();
  for (const auto& [line, answer] :
       {std::pair{"run the unit tests", "One."}, std::pair{"list the files", "Two."},
        std::pair{"run the linter", "Three."}}) {
    send(line);
    ASSERT_TRUE(waitText(answer)) << screenText();
    ASSERT_TRUE(waitIdle()) << screenText();
  }
  type("draft");
  ASSERT_TRUE(waitInput("draft")) << screenText();
  type(ctrl::r);
  type("run");
  ASSERT_TRUE(waitText("': run the linter")) << screenText();
  EXPECT_TRUE(waitText("(search) 'run")) << screenText();
  type(ctrl::r);
  ASSERT_TRUE(waitText("': run the unit tests")) << screenText();
  type("x");
  ASSERT_TRUE(waitText("no match")) << screenText();
  type(key::backspace);
  ASSERT_TRUE(waitText("': run the unit tests")) << screenText();
  type(key::enter);
  ASSERT_TRUE(waitInput("run the unit tests")) << screenText();
  EXPECT_TRUE(waitGone("(search)")) << screenText();
  // Taken, not sent: it can be edited first.
  type(ctrl::w);
  type("suite");
  ASSERT_TRUE(waitInput("run the unit suite")) << screenText();
  EXPECT_EQ(turnRequests().size(), 3u);
  // esc gives back the input as it was.
  type(ctrl::r);
  type("list");
  ASSERT_TRUE(waitText("': list the files")) << screenText();
  type(key::esc);
  ASSERT_TRUE(waitInput("run the unit suite")) << screenText();
  quit();
}

TEST_F(Input, CopyPutsTheReplyOnTheClipboardBetweenFrames) {
  service.push(std::move(standin::chatReply("Copying").forTitle()));
  service.push(std::move(standin::textStream({"Copy me, ", "please."}, 3).forTurn()));
  startSignedIn();
  send("say something");
  ASSERT_TRUE(waitText("Copy me, please.")) << screenText();
  ASSERT_TRUE(waitIdle()) << screenText();
  send("/copy");
  ASSERT_TRUE(waitText("last reply:")) << screenText();
  quit();

  const std::string out = proc.output();
  const std::string request = "\x1b]52;c;Q29weSBtZSwgcGxlYXNlLg==\x1b\\";
  const size_t at = out.find(request);
  ASSERT_NE(at, std::string::npos) << "no clipboard request in the output";
  // Outside every frame: as many frames ended before it as began.
  auto count = [&](std::string_view mark) {
    size_t n = 0;
    for (size_t i = out.find(mark); i < at; i = out.find(mark, i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\x1b[?2026h"), count("\x1b[?2026l")) << "the request landed inside a frame";
}

TEST_F(Input, NoClipboardRequestWhereTheTerminalWouldShowIt) {
  service.push(std::move(standin::chatReply("Copying").forTitle()));
  service.push(std::move(standin::textStream({"Plain reply."}, 3).forTurn()));
  saveKey();
  auto o = options(80, 24);
  o.env["TERM"] = "linux";
  startWith(o);
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  send("say something");
  ASSERT_TRUE(waitText("Plain reply.")) << screenText();
  ASSERT_TRUE(waitIdle()) << screenText();
  send("/copy");
  ASSERT_TRUE(waitText("last reply:")) << screenText();
  quit();
  EXPECT_EQ(proc.output().find("\x1b]52;"), std::string::npos);
}

}  // namespace
}  // namespace e2e
