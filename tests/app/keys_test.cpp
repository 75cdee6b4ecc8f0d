/*
 * Drives the app's key and mouse handlers directly and compares the state they leave: transcript,
 * input lines, slash panel, pickers, scroll position and pending confirmations. A test builds an
 * App from a fixture, feeds it events through the small helpers below, and reads both the App and
 * the Cmd a handler returns. Returned commands do not run by themselves, so a test that needs the
 * effect runs the task or finishes it through the fixture. Tests of the confirmation box also draw
 * frames between keys, because an answer counts only after a reported frame has shown the box.
 */
#include "app/keys.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/confirm.h"
#include "app/slash.h"
#include "app/steps.h"
#include "input_fixture.h"
#include "saves_fixture.h"
#include "style/style.h"
#include "style/text.h"
#include "ui/chat.h"
#include "ui/layout.h"

namespace {

using inputtest::collector;
using inputtest::confirmShownWhole;
using inputtest::InputTest;
using inputtest::Screens;
using inputtest::streamingTurn;
using inputtest::texts;

using KeysTest = InputTest;

// Builds a named key such as "enter" or "ctrl+w". The runes stay empty, which sets it apart from
// typed text carrying the same letters.
tea::KeyMsg key(const std::string& type) {
  return tea::KeyMsg{.type = type};
}
// Puts the whole text into one key message, so runes("yes") is a single event and not three. The
// confirmation tests rely on that difference.
tea::KeyMsg runes(const std::string& text) {
  return tea::KeyMsg{.type = tea::keyRunes, .runes = text};
}

// Routes a key the way the message loop does.
Cmd press(App& app, const tea::KeyMsg& k) {
  // The screen is read anew at each key, so once an enter on the home screen has moved the app to
  // the chat, the next key goes to chatKey without the test doing anything.
  return app.screen == Screen::chat ? chatKey(app, k) : homeKey(app, k);
}

// Types text one key at a time; the space bar is a key of its own.
void type(App& app, const std::string& text) {
  // The text is split by bytes, so this suits ASCII only: a multi-byte character would arrive as
  // several broken keys. Tests with other characters assign the input line directly.
  for (char ch : text) press(app, ch == ' ' ? key(" ") : runes(std::string(1, ch)));
}

// The column is fixed at 4, and rowTag is left unset; a test that clicks on a card has to fill it
// from a frame.
tea::MouseMsg mouse(const std::string& button, int y,
                    tea::MouseAction action = tea::MouseAction::press) {
  tea::MouseMsg m;
  m.x = 4;
  m.y = y;
  m.button = button;
  m.action = action;
  return m;
}

// Starts from an app without a conversation, so the tool messages are the whole transcript and
// card i belongs to message i. With n = 0 the chat screen is empty.
App withToolCards(const std::string& dataDir, int n) {
  App app = inputtest::freshApp(dataDir);
  app.screen = Screen::chat;
  for (int i = 0; i < n; ++i)
    app.msgs.push_back(ChatMsg{.kind = MsgKind::tool,
                               .text = "echo " + std::to_string(i),
                               .tool = "bash",
                               .out = std::to_string(i),
                               .ok = true});
  return app;
}

TEST_F(KeysTest, HomeEnter) {
  // Gives the directory an entry, so that the "ls" case has something to list.
  std::filesystem::create_directory(work() / "listed");
  struct Case {
    std::string typed;
    std::vector<std::string> wantTexts;
    Screen wantScreen;
    bool wantCmd;
  };
  const std::string helpFirst = "- `/help` — show all commands\n";
  // A slash line goes through the panel's match: "/he" is enough for help, and "/" alone takes
  // help too. "/ru ls" finds run but loses its argument, hence the usage text, while "/RUN ls"
  // matches the full name whatever its case and keeps "ls". An unknown command still moves to the
  // chat but adds no message; a blank line does not even leave the home screen. Plain text adds
  // the line and an empty message after it, and is the one case that leaves a command to run.
  const Case cases[] = {
      {"/he", {"*help*"}, Screen::chat, false},
      {"/ru ls", {"usage: `/run <command>`"}, Screen::chat, false},
      {"/RUN ls", {"/run ls", "ls"}, Screen::chat, false},
      {"/", {"*help*"}, Screen::chat, false},
      {"/xyz", {}, Screen::chat, false},
      {"  /xyz  ", {}, Screen::chat, false},
      {"   ", {}, Screen::home, false},
      {"hello", {"hello", ""}, Screen::chat, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("typed '" + c.typed + "'");
    App app = freshApp();
    type(app, c.typed);
    Cmd cmd = press(app, key("enter"));
    // Clearing cmd after the run lets the "/RUN ls" row expect no command left over, like the
    // other slash rows.
    if (cmd.kind == Cmd::Kind::task && cmd.key == "run") {
      inputtest::finishTask(app, cmd);  // a direct run ends as it would in the loop
      cmd = {};
    }
    std::vector<std::string> got = texts(app);
    // The help text is long, so its known first line is checked and the rest is folded into a
    // marker the table can name.
    if (!got.empty() && got[0].rfind(helpFirst, 0) == 0) got[0] = "*help*";
    EXPECT_EQ(got, c.wantTexts);
    EXPECT_EQ(app.screen, c.wantScreen);
    EXPECT_EQ(static_cast<bool>(cmd), c.wantCmd);
    EXPECT_FALSE(app.slash.shown);
    // The blank line is the row that stays on the home screen, and its input is not checked here.
    if (c.wantScreen == Screen::chat) {
      EXPECT_EQ(app.inputs.home, "");
    }
  }
}

// The panel's visibility and its query are separate state. A space hides the panel, and the
// backspace that removes the space brings the query back to "/h" while the panel stays hidden;
// typing a character, not deleting one, is what opens it.
TEST_F(KeysTest, HomeTypingDrivesThePanel) {
  App app = freshApp();
  type(app, "/he");
  EXPECT_TRUE(app.slash.shown);
  EXPECT_EQ(app.slash.query, "/he");
  press(app, key("backspace"));
  EXPECT_TRUE(app.slash.shown);
  EXPECT_EQ(app.slash.query, "/h");
  press(app, key(" "));
  EXPECT_FALSE(app.slash.shown);
  EXPECT_EQ(app.inputs.home, "/h ");
  press(app, key("backspace"));
  EXPECT_FALSE(app.slash.shown) << "backspace alone never reopens the panel";
  EXPECT_EQ(app.slash.query, "/h");
  press(app, key("backspace"));
  press(app, key("backspace"));
  EXPECT_EQ(app.inputs.home, "");
  EXPECT_FALSE(app.slash.shown);
  type(app, "ab");
  EXPECT_FALSE(app.slash.shown);
  // Tab has no use on the home screen: it returns no command and leaves the line as it was.
  EXPECT_FALSE(press(app, key("tab")));
  EXPECT_EQ(app.inputs.home, "ab");

  // A new app for each key, so the second result cannot depend on what the first key did.
  for (const char* quitKey : {"esc", "ctrl+c"}) {
    App other = freshApp();
    EXPECT_EQ(press(other, key(quitKey)).kind, Cmd::Kind::quit) << quitKey;
  }
}

TEST_F(KeysTest, ChatEnter) {
  struct Case {
    std::string name;
    // An empty string here presses enter again on whatever the previous enter left in the input.
    std::vector<std::string> typedLines;  // each followed by enter
    // Runs before any typing; nullptr means the conversation is used as the fixture made it.
    std::function<void(App&)> setup;
    std::vector<std::string> wantTexts;
    std::string wantInput;
    Cmd::Kind wantCmd = Cmd::Kind::none;
  };
  const std::vector<std::string> base{"hi", "hello there"};
  // Enter on an open panel runs the match if there is one. Both reset and retry begin with "/re"
  // and reset wins, so "/ret" is the shorter way to reach retry. Without a match, the first enter
  // just closes the panel and keeps the line, and a second enter takes the line as typed: that is
  // why "/quit" needs two. During a turn the second enter leaves a typed command in the input,
  // whereas plain text moves to the queue.
  const Case cases[] = {
      {"/c runs clear", {"/c"}, nullptr, {}, ""},
      {"/re runs reset", {"/re"}, nullptr, {"hi", "hello there", "context reset."}, ""},
      {"/ret runs retry",
       {"/ret"},
       [](App& app) { app.lastUser.clear(); },
       {"hi", "hello there", "nothing to retry."},
       ""},
      {"/HELP through the panel", {"/HELP"}, nullptr, {"hi", "hello there", "*help*"}, ""},
      {"/zz closes the panel on enter", {"/zz"}, nullptr, base, "/zz"},
      {"/zz twice", {"/zz", ""}, nullptr, base, ""},
      {"/quit closes the panel first", {"/quit"}, nullptr, base, "/quit"},
      {"/quit twice quits", {"/quit", ""}, nullptr, base, "", Cmd::Kind::quit},
      {"a panel command runs while busy, and a reset stops the turn as esc does",
       {"/re"},
       [](App& app) { app.turn.send(); },
       {"hi", "hello there", "_interrupted._", "context reset."},
       "",
       Cmd::Kind::batch},
      {"a line sent while busy is queued",
       {"next question"},
       [](App& app) { app.turn.send(); },
       base,
       ""},
      {"a typed command waits while busy too",
       {"/zz", ""},
       [](App& app) { app.turn.send(); },
       base,
       "/zz"},
      {"a blank line does nothing", {"   "}, nullptr, base, "   "},
  };
  const std::string helpFirst = "- `/help` — show all commands\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = chattingApp();
    if (c.setup) c.setup(app);
    Cmd cmd;
    for (const auto& line : c.typedLines) {
      type(app, line);
      // Overwritten on each pass, so wantCmd describes the last enter alone.
      cmd = press(app, key("enter"));
      EXPECT_FALSE(app.slash.shown);
    }
    std::vector<std::string> got = texts(app);
    // Help is looked for at the end here, since the fixture's two messages come before it.
    if (!got.empty() && got.back().rfind(helpFirst, 0) == 0) got.back() = "*help*";
    EXPECT_EQ(got, c.wantTexts);
    EXPECT_EQ(app.inputs.chat, c.wantInput);
    EXPECT_EQ(cmd.kind, c.wantCmd);
  }
}

// Lines sent during a turn wait in order; alt+↑ takes the last back into
// the input, esc leaves the queue, and once the turn is idle the first goes.
TEST_F(KeysTest, LinesSentDuringATurnAreQueued) {
  App app = chattingApp();
  app.turn.send();
  for (const char* line : {"first", "second", "third"}) {
    type(app, line);
    press(app, key("enter"));
  }
  EXPECT_EQ(app.inputs.queued, (std::vector<std::string>{"first", "second", "third"}));
  type(app, "draft");
  // The third field is the alt flag; a plain "up" would not take a line back from the queue.
  chatKey(app, tea::KeyMsg{"up", "", true});
  EXPECT_EQ(app.inputs.chat, "third\ndraft");
  // The recalled line goes in front of the draft with a newline between them, and the cursor sits
  // at the end of the recalled part: "third" has five characters, so it stands at 5, just before
  // the newline.
  EXPECT_EQ(app.inputs.chat.cursor(), 5u);
  EXPECT_EQ(app.inputs.queued, (std::vector<std::string>{"first", "second"}));
  // The input has to be empty before the last step, because an enter with text in it would send
  // that text and not the queue's first line.
  app.inputs.chat.clear();
  press(app, key("esc"));
  EXPECT_FALSE(app.turn.busy());
  EXPECT_EQ(app.inputs.queued, (std::vector<std::string>{"first", "second"}))
      << "a stopped turn keeps the queue";
  // The index where the next message will land. Using at() makes the test fail cleanly if the
  // enter added nothing.
  const size_t before = app.msgs.size();
  EXPECT_EQ(press(app, key("enter")).kind, Cmd::Kind::batch) << "enter on an empty input sends";
  EXPECT_TRUE(app.turn.busy());
  EXPECT_EQ(app.msgs.at(before).text, "first");
  EXPECT_EQ(app.inputs.queued, (std::vector<std::string>{"second"}));
}

// The trimmed text must reach both places: the history record that goes with the turn and the line
// shown in the transcript. The last, empty text is the message added after the user's line.
TEST_F(KeysTest, ChatEnterSendsATrimmedLine) {
  App app = chattingApp();
  type(app, "  next one  ");
  Cmd cmd = press(app, key("enter"));
  EXPECT_TRUE(cmd);
  EXPECT_EQ(app.inputs.chat, "");
  EXPECT_TRUE(app.turn.busy());
  EXPECT_EQ(app.history.back(), (HistRec{"user", "next one"}));
  EXPECT_EQ(texts(app), (std::vector<std::string>{"hi", "hello there", "next one", ""}));
}

TEST_F(KeysTest, EnterTrimsUnicodeWhiteSpace) {
  App app = chattingApp();
  // An ideographic space in front and a no-break space behind. Both are several bytes long in
  // UTF-8, so a trim that tests single bytes for ASCII blanks would leave them in the history.
  app.inputs.chat = "\u3000next one\u00a0";
  EXPECT_TRUE(press(app, key("enter")));
  EXPECT_EQ(app.history.back(), (HistRec{"user", "next one"}));

  App blank = chattingApp();
  // A no-break space and an em space: nothing remains after trimming, so the line counts as blank
  // and stays in the input, as three plain spaces do.
  blank.inputs.chat = "\u00a0\u2003";
  EXPECT_FALSE(press(blank, key("enter")));
  EXPECT_EQ(blank.inputs.chat, "\u00a0\u2003") << "a line of white space stays and sends nothing";
  EXPECT_EQ(texts(blank), (std::vector<std::string>{"hi", "hello there"}));
}

TEST_F(KeysTest, RunArgumentsReopenThePanel) {
  // The temporary stream is closed at the end of this statement, so the file is on disk before
  // "ls" lists the directory.
  std::ofstream(work() / "seen.txt") << "x";
  App app = chattingApp();
  type(app, "/run");
  EXPECT_TRUE(app.slash.shown);
  // The space after the command name hides the panel, and the first argument character opens it
  // again with the whole line as its query. Enter then runs the line with its argument through the
  // open panel.
  press(app, key(" "));
  EXPECT_FALSE(app.slash.shown);
  type(app, "ls");
  EXPECT_TRUE(app.slash.shown);
  EXPECT_EQ(app.slash.query, "/run ls");
  Cmd cmd = press(app, key("enter"));
  EXPECT_EQ(cmd.key, "run");
  inputtest::finishTask(app, cmd);
  EXPECT_EQ(app.inputs.chat, "");
  EXPECT_FALSE(app.slash.shown);
  // Two messages from the fixture, the echoed command and its tool card. The assertion stops the
  // test before the lines below index past the end.
  ASSERT_EQ(app.msgs.size(), 4u);
  EXPECT_EQ(app.msgs[2].text, "/run ls");
  EXPECT_EQ(app.msgs[3].kind, MsgKind::tool);
  EXPECT_NE(app.msgs[3].out.find("seen.txt"), std::string::npos);
}

// Closing the panel empties its query but leaves the line. This matters for the enter that
// follows: with the panel open "/c" would run clear, as in ChatEnter, but closed it is taken
// literally, so the two fixture messages survive.
TEST_F(KeysTest, EscClosesThePanelAndKeepsTheLine) {
  App app = chattingApp();
  type(app, "/cl");
  press(app, key("esc"));
  EXPECT_FALSE(app.slash.shown);
  EXPECT_EQ(app.slash.query, "");
  EXPECT_EQ(app.inputs.chat, "/cl");
  press(app, key("backspace"));
  EXPECT_FALSE(app.slash.shown) << "backspace alone never reopens the panel";
  EXPECT_EQ(app.slash.query, "/c");
  // With the panel closed, enter runs the line as typed: "/c" is no command.
  press(app, key("enter"));
  EXPECT_EQ(app.inputs.chat, "");
  EXPECT_EQ(app.msgs.size(), 2u);
}

// Exactly one y or Y accepts and one n, N or esc refuses; everything else in the table, ctrl+c and
// enter included, leaves the request pending. Text such as "yes" arrives as one event and is not
// read letter by letter, so pasted text cannot answer.
TEST_F(KeysTest, ConfirmationAnswers) {
  struct Case {
    tea::KeyMsg k;
    bool yes;
    bool no;
  };
  const Case cases[] = {
      {runes("y"), true, false},    {runes("Y"), true, false},     {runes("n"), false, true},
      {runes("N"), false, true},    {key("esc"), false, true},     {runes("yy"), false, false},
      {runes("yes"), false, false}, {key("ctrl+c"), false, false}, {key("enter"), false, false},
      {key(" "), false, false},     {runes("x"), false, false},
  };
  // The harmless second call shows that one answer covers the whole step, not just the command
  // named in the box.
  const std::vector<ToolCall> calls{{"bash", "rm -rf victim", "", "", ""},
                                    {"bash", "echo after", "", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE("key " + c.k.type + " '" + c.k.runes + "'");
    App app = chattingApp();
    // The turn already has two steps behind it and a signature named "old", so the checks can tell
    // a count that goes on from one that starts over, and signatures that are replaced from ones
    // that pile up.
    app.turn = streamingTurn(2, {{"old", true}});
    // Puts the box in the state of having been seen in full. Without it a yes would be ignored and
    // the accepting rows would fail.
    confirmShownWhole(app, calls, "rm -rf victim");
    // The draft has to come through every row unchanged, which shows that keys pressed while the
    // box is open never reach the input line.
    app.inputs.chat = "draft";
    Cmd cmd = chatKey(app, c.k);
    if (c.yes) {
      EXPECT_FALSE(app.turn.confirm());
      EXPECT_TRUE(app.turn.busy());
      // Accepting goes on with the same turn: step 2 becomes 3, and the signatures are now those
      // of the two accepted calls, without "old". No message is added yet, since results arrive
      // later from the task.
      EXPECT_EQ(app.turn.steps(), 3);
      EXPECT_EQ(app.turn.lastStepSigs(),
                (std::map<std::string, bool>{{sigOf(calls[0]), true}, {sigOf(calls[1]), true}}));
      EXPECT_EQ(cmd.kind, Cmd::Kind::task);
      EXPECT_EQ(app.msgs.size(), 2u);
    } else if (c.no) {
      EXPECT_FALSE(app.turn.confirm());
      EXPECT_FALSE(app.turn.busy());
      // Refusing ends the turn, so the step count goes back to 0 and there is no task to run.
      EXPECT_EQ(app.turn.steps(), 0);
      EXPECT_FALSE(cmd);
      EXPECT_EQ(texts(app).back(), "_command skipped by user._");
    } else {
      ASSERT_TRUE(app.turn.confirm());
      EXPECT_EQ(app.turn.confirm()->calls, calls);
      EXPECT_EQ(app.turn.steps(), 2);
      EXPECT_FALSE(cmd);
      EXPECT_EQ(app.msgs.size(), 2u);
    }
    EXPECT_EQ(app.inputs.chat, "draft");
  }
}

TEST_F(KeysTest, YesRunsTheWholeStepInOrder) {
  std::filesystem::create_directory(work() / "victim");
  App app = chattingApp();
  Screens screen;
  runCmd(app, "/run rm -rf victim");
  // The frame must be drawn before the y below, or the answer would be ignored.
  screen.draw(app);
  ASSERT_TRUE(app.turn.confirm());
  // Asking has not run anything: the directory is still there until the task is executed.
  EXPECT_TRUE(std::filesystem::exists(work() / "victim"));
  Cmd cmd = chatKey(app, runes("y"));
  EXPECT_EQ(app.turn.steps(), 1);
  ASSERT_EQ(cmd.kind, Cmd::Kind::task);
  // The test plays the runtime's part and starts the task itself. A default stop_token has no stop
  // state, so the task never sees a request to stop.
  cmd.task(std::stop_token{}, collector().sink());
  // Waiting for the closing ToolsDoneMsg makes the list complete before it is copied; reading it
  // earlier could miss the result. One call gives two messages, its result and then the closing
  // one.
  ASSERT_TRUE(collector().waitUntil([](const std::vector<Msg>& msgs) {
    return std::any_of(msgs.begin(), msgs.end(),
                       [](const Msg& m) { return std::holds_alternative<ToolsDoneMsg>(m); });
  }));
  const auto posted = collector().all();
  ASSERT_EQ(posted.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ToolResultMsg>(posted[0]));
  const auto& result = std::get<ToolResultMsg>(posted[0]);
  EXPECT_EQ(result.tool, "bash");
  EXPECT_EQ(result.cmd, "rm -rf victim");
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(std::filesystem::exists(work() / "victim"));
}

// The box belongs to the chat screen, so the app has to switch there before it can be answered.
// After the refusal the transcript holds the notice alone: the command line is not echoed, unlike
// a run that goes ahead.
TEST_F(KeysTest, DestructiveRunFromHomeAsksOnTheChatScreen) {
  App app = freshApp();
  Screens screen;
  type(app, "/run rm -rf nothing-here");
  press(app, key("enter"));
  screen.draw(app);
  EXPECT_EQ(app.screen, Screen::chat);
  ASSERT_TRUE(app.turn.confirm());
  EXPECT_EQ(app.turn.confirm()->shown, "rm -rf nothing-here");
  press(app, key("esc"));
  EXPECT_FALSE(app.turn.confirm());
  EXPECT_EQ(texts(app), std::vector<std::string>{"_command skipped by user._"});
}

// Keys that were read before a frame showed the box (typed ahead while the
// reply streamed, or pushed into the terminal by something else) answer
// nothing; the first key read after that frame does.
TEST_F(KeysTest, KeysReadBeforeTheBoxWasDrawnAnswerNothing) {
  std::filesystem::create_directory(work() / "victim");
  for (const auto& early : {runes("y"), runes("n"), key("esc")}) {
    SCOPED_TRACE(early.type + " " + early.runes);
    App app = chattingApp();
    Screens screen;
    runCmd(app, "/run rm -rf victim");
    ASSERT_TRUE(app.turn.confirm());
    // Handled before the frame: ignored.
    EXPECT_EQ(press(app, early).kind, Cmd::Kind::none);
    ASSERT_TRUE(app.turn.confirm());
    EXPECT_FALSE(app.turn.confirm()->armed);
    // Drawing through the fixture also reports the frame to the app, and that report arms the box.
    // The same kind of key that was ignored a moment ago now counts.
    screen.draw(app);
    EXPECT_TRUE(app.turn.confirm()->armed);
    EXPECT_EQ(press(app, runes("n")).kind, Cmd::Kind::none);
    EXPECT_FALSE(app.turn.confirm());
    EXPECT_EQ(texts(app).back(), "_command skipped by user._");
  }
  // Checked once after all three rounds, since they share the directory: the early y of the first
  // round must not have removed it.
  EXPECT_TRUE(std::filesystem::exists(work() / "victim"));
}

// A report of a frame that showed another confirmation, or no box at all,
// arms nothing.
TEST_F(KeysTest, OnlyAFrameThatShowedThisBoxArmsIt) {
  App app = chattingApp();
  Screens screen;
  runCmd(app, "/run rm -rf a");
  // Kept so that a late report about the first box can be played back while the second is pending.
  const uint64_t oldBox = app.turn.confirm()->id;
  app.turn.refuse();
  runCmd(app, "/run rm -rf b");
  // The report describes a box seen to its end at the right width, so the request id is the one
  // thing that can rule it out. Ids therefore must not be reused after a refusal, which the last
  // check confirms.
  app.Update(FrameShownMsg{.confirm = {.request = oldBox, .width = app.w, .bottom = 1, .total = 1}});
  EXPECT_FALSE(app.turn.confirm()->armed);
  app.Update(FrameShownMsg{});
  EXPECT_FALSE(app.turn.confirm()->armed);
  screen.draw(app);
  EXPECT_TRUE(app.turn.confirm()->armed);
  EXPECT_NE(oldBox, app.turn.confirm()->id);
}

// Frames that nothing reports (the view alone, without the runtime) show the
// box to no one the app knows of, so it takes no answer however many are
// drawn.
TEST_F(KeysTest, UnreportedFramesLeaveTheBoxUnanswerable) {
  std::filesystem::create_directory(work() / "victim");
  App app = chattingApp();
  runCmd(app, "/run rm -rf victim");
  // View builds a frame but sends no FrameShownMsg, so the box stays unarmed however often it is
  // called.
  app.View();
  app.View();
  EXPECT_FALSE(app.turn.confirm()->armed);
  press(app, runes("y"));
  ASSERT_TRUE(app.turn.confirm());
  EXPECT_TRUE(std::filesystem::exists(work() / "victim"));
}

// A box taller than its space takes a yes only once a frame has shown its
// last row; scrolling there in the same breath as the yes is not enough.
TEST_F(KeysTest, AYesWaitsUntilTheWholeListWasShown) {
  App app = chattingApp();
  Screens screen;
  app.h = 24;
  std::vector<ToolCall> calls;
  // Thirty harmless rows come first and the destructive one is row 31, out of view when the box
  // opens.
  for (int i = 0; i < 30; ++i) calls.push_back({"bash", "echo " + std::to_string(i), "", "", ""});
  calls.push_back({"bash", "rm -rf never", "", "", ""});
  app.turn.ask(ConfirmRequest{.calls = calls, .shown = "rm -rf never"});
  screen.draw(app);
  // Armed and seenAll are two conditions: the first frame arms the box, but a yes also needs the
  // second, so this y leaves the request open.
  ASSERT_TRUE(app.turn.confirm()->armed);
  EXPECT_FALSE(app.turn.confirm()->seenAll);
  EXPECT_FALSE(press(app, runes("y")));
  ASSERT_TRUE(app.turn.confirm());

  // The key to press and the first visible row expected after it, counted from 0.
  struct Step {
    tea::KeyMsg k;
    int64_t top;
  };
  // 31 rows, 14 in view: pages move 13 rows, and the top stops at 17. Keys
  // read before a frame move from what the last frame showed.
  const Step steps[] = {{key("down"), 1},   {key("pgdown"), 14}, {key("up"), 13},
                        {key("pgup"), 0},   {key("up"), 0},      {key("pgdown"), 13},
                        {key("pgdown"), 17}, {key("pgdown"), 17}};
  // A frame after each step but the last two: every row has been on
  // screen save the end.
  for (size_t i = 0; i < std::size(steps); ++i) {
    press(app, steps[i].k);
    EXPECT_EQ(app.turn.confirm()->top, steps[i].top) << steps[i].k.type;
    // The last two steps go without a frame, so both page from the drawn top of 13: 13 + 13 = 26,
    // held at 17. The rows seen so far end at 27, and the yes below must fail although top already
    // points at the end.
    if (i + 2 < std::size(steps)) screen.draw(app);
  }
  EXPECT_FALSE(press(app, runes("y"))) << "the end is not on screen yet";
  screen.draw(app);
  EXPECT_TRUE(app.turn.confirm()->seenAll);
  // Once everything has been seen it stays seen: scrolling back up does not take the yes away.
  press(app, key("pgup"));
  Cmd run = press(app, runes("y"));
  EXPECT_EQ(run.kind, Cmd::Kind::task);
  EXPECT_FALSE(app.turn.confirm());
}

// A box seen whole, then a window shrunk (below the smallest screen, or to
// another width that wraps the list anew) before the yes: the window now
// shows only part of the box, so only n or esc answers it until a frame
// shows it whole at the present size.
TEST_F(KeysTest, AYesAfterTheWindowShrankWaitsForAWholeBox) {
  struct Case {
    const char* name;
    tea::WindowSizeMsg size;
    // Whether a new frame at this size can show the whole box. Where it cannot, a yes stays
    // without effect and esc must still work.
    bool yesAfterAFrame;
  };
  const Case cases[] = {
      {"below 20 x 8", {19, 7}, false},
      {"too narrow", {10, 30}, false},
      {"too short", {100, 5}, false},
      {"another width", {60, 30}, true},
  };
  std::filesystem::create_directory(work() / "victim");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = chattingApp();
    Screens screen;
    // Starts from a size where the box fits, so seenAll is true before the change and the test
    // shows that it does not carry over to the new size.
    app.Update(tea::WindowSizeMsg{100, 30});
    runCmd(app, "/run rm -rf victim");
    screen.draw(app);
    ASSERT_TRUE(app.turn.confirm()->seenAll);
    app.Update(c.size);
    EXPECT_FALSE(press(app, runes("y"))) << "the yes came before a frame at the new size";
    ASSERT_TRUE(app.turn.confirm());
    screen.draw(app);
    Cmd yes = press(app, runes("y"));
    EXPECT_EQ(yes.kind == Cmd::Kind::task, c.yesAfterAFrame);
    if (!c.yesAfterAFrame) {
      ASSERT_TRUE(app.turn.confirm());
      press(app, key("esc"));
      EXPECT_EQ(texts(app).back(), "_command skipped by user._");
    }
    EXPECT_FALSE(app.turn.confirm());
  }
  // In the last case the yes does return a task, but this test never runs it, so the directory is
  // there after every case.
  EXPECT_TRUE(std::filesystem::exists(work() / "victim"));
}

// Two pages asked for in one breath move one page from what was on screen,
// so no row is skipped; and a frame showing the last row is not enough
// when rows above it were never on screen.
TEST_F(KeysTest, AYesWaitsUntilEveryRowWasShown) {
  App app = chattingApp();
  Screens screen;
  app.h = 24;
  std::vector<ToolCall> calls;
  for (int i = 0; i < 31; ++i) calls.push_back({"bash", "echo " + std::to_string(i), "", "", ""});
  // Index 15 is row 16, in the middle of the list, where jumping to the end would pass over it.
  calls[15] = {"bash", "rm -rf hidden", "", "", ""};
  app.turn.ask(ConfirmRequest{.calls = calls, .shown = "rm -rf hidden"});
  screen.draw(app);  // rows 1-14 of 31
  press(app, key("pgdown"));
  // No frame lies between the two keys, so the second also moves from top 0 and lands on 13.
  // Adding both pages up would have reached the limit of 17 and skipped rows 15 to 17.
  press(app, key("pgdown"));
  screen.draw(app);  // rows 14-27
  EXPECT_EQ(app.turn.confirm()->top, 13);
  EXPECT_NE(press(app, runes("y")).kind, Cmd::Kind::task)
      << "rows 28-31 were never on screen";
  // A frame that shows the end past a gap leaves the gap unseen.
  app.turn.refuse();
  app.turn.ask(ConfirmRequest{.calls = calls, .shown = "rm -rf hidden"});
  screen.draw(app);  // rows 1-14
  // Set by hand because paging with the keys cannot leave such a gap. The rows seen are then 1-14
  // and 18-31, and seeing the last row must not be mistaken for seeing them all.
  app.turn.confirm()->top = 17;
  screen.draw(app);  // rows 18-31
  EXPECT_FALSE(app.turn.confirm()->seenAll) << "rows 15-17, the rm among them, were never on screen";
}

TEST_F(KeysTest, EffortPickerBoundsAndSave) {
  App app = chattingApp();
  runCmd(app, "/effort");
  ASSERT_EQ(app.pickers.open, Picker::effort);
  EXPECT_EQ(app.pickers.sel, 1);
  struct Step {
    std::string k;
    int64_t wantSel;
  };
  // The selection stops at rows 0 and 3 and does not wrap. Keys without a meaning here, and ctrl+c
  // too, neither move it nor close the picker nor quit.
  const Step steps[] = {{"up", 0},   {"up", 0},   {"down", 1}, {"down", 2},  {"down", 3},
                        {"down", 3}, {"pgup", 3}, {"tab", 3},  {"ctrl+c", 3}};
  for (const auto& s : steps) {
    Cmd cmd = chatKey(app, key(s.k));
    EXPECT_FALSE(cmd) << s.k;
    EXPECT_EQ(app.pickers.sel, s.wantSel) << s.k;
    EXPECT_EQ(app.pickers.open, Picker::effort) << s.k;
  }
  chatKey(app, runes("q"));
  EXPECT_EQ(app.inputs.chat, "") << "typed characters do not reach the input line";
  // Meanwhile another copy of the program saved its own model choice.
  std::ofstream(home() / ".velmar" / "config.json") << R"({"model":"velmar-x0.5","zz":1e2})";
  // Enter changes the choice in memory; saveNow then does the write at once, so the file can be
  // read below.
  chatKey(app, key("enter"));
  savetest::saveNow(app);
  EXPECT_EQ(app.pickers.open, Picker::none);
  EXPECT_EQ(app.chosen.effort, 3);
  EXPECT_EQ(texts(app).back(), "effort → **max** · exhaustive · until done");
  // The save merges into the file as it is now, not as it was at startup. The unknown "zz" comes
  // through with its number still spelled 1e2, so foreign entries are kept as written.
  EXPECT_EQ(readFile(home() / ".velmar" / "config.json"), R"({"effort":"max","model":"velmar-x0.5","zz":1e2})")
      << "only the effort is saved; the other copy's choice stays";
}

TEST_F(KeysTest, ModelPickerEnterAndEsc) {
  App app = chattingApp();
  runCmd(app, "/model");
  chatKey(app, key("down"));
  chatKey(app, key("down"));
  // Two downs stop at 1, the last model. Esc then drops the selection: the choice stays 0 and no
  // config file appears.
  EXPECT_EQ(app.pickers.sel, 1);
  chatKey(app, key("esc"));
  EXPECT_EQ(app.pickers.open, Picker::none);
  EXPECT_EQ(app.chosen.model, 0);
  EXPECT_EQ(app.msgs.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(home() / ".velmar" / "config.json"));

  runCmd(app, "/model");
  // The picker opens on the model in use, not on the row where it was left.
  EXPECT_EQ(app.pickers.sel, 0);
  chatKey(app, key("down"));
  chatKey(app, key("enter"));
  savetest::saveNow(app);
  EXPECT_EQ(app.chosen.model, 1);
  EXPECT_EQ(texts(app).back(), "model → **velmar-x0.5** · Fast · lighter and cheaper");
  const std::string config = readFile(home() / ".velmar" / "config.json");
  EXPECT_NE(config.find("\"model\":\"velmar-x0.5\""), std::string::npos) << config;
}

// The quit is just a returned command, so the same app can go on to the next case. With a picker
// or a box open, ctrl+c does nothing at all; the box in particular stays pending and is not
// refused.
TEST_F(KeysTest, CtrlCQuitsOnlyWhenNothingIsOpen) {
  App app = chattingApp();
  EXPECT_EQ(chatKey(app, key("ctrl+c")).kind, Cmd::Kind::quit);
  app.pickers.open = Picker::model;
  EXPECT_FALSE(chatKey(app, key("ctrl+c")));
  app.pickers.open = Picker::none;
  confirmShownWhole(app, {{"bash", "reboot", "", "", ""}}, "reboot");
  EXPECT_FALSE(chatKey(app, key("ctrl+c")));
  EXPECT_TRUE(app.turn.confirm());
}

TEST_F(KeysTest, TabCyclesCards) {
  struct Case {
    int cards;
    int64_t from;
    std::string k;
    int64_t want;
  };
  // A selection of -1 means no card. Tab goes from there to card 0, and from the last card back to
  // 0. Shift+tab counts down with a wrap, so with three cards 0 goes to 2, while no selection goes
  // to 1 and not to the last card: -1 - 1 + 3 = 1. Without cards the selection stays -1.
  const Case cases[] = {
      {3, -1, "tab", 0},  {3, -1, "shift+tab", 1},  {3, 2, "tab", 0},        {3, 0, "shift+tab", 2},
      {3, 1, "tab", 2},   {1, -1, "tab", 0},        {1, -1, "shift+tab", 0}, {1, 0, "tab", 0},
      {0, -1, "tab", -1}, {0, -1, "shift+tab", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cards) + " cards, from " + std::to_string(c.from) + " " + c.k);
    App app = withToolCards(dataDir_, c.cards);
    ASSERT_EQ(ui::cards(app).size(), static_cast<size_t>(c.cards));
    Screens().draw(app);
    app.selCard = c.from;
    EXPECT_FALSE(chatKey(app, key(c.k)));
    EXPECT_EQ(app.selCard, c.want);
  }
}

TEST_F(KeysTest, ArrowsExpandAndCollapseTheSelectedCard) {
  App app = withToolCards(dataDir_, 3);
  // The expanded map is indexed by these card keys and not by position, so the expected maps are
  // built from them.
  const auto keys = ui::cards(app);
  Screens().draw(app);
  chatKey(app, key("right"));
  EXPECT_TRUE(app.expanded.empty()) << "no card selected";
  // There are three cards, so 7 is out of range; it must be ignored and not used as an index.
  app.selCard = 7;
  chatKey(app, key("right"));
  EXPECT_TRUE(app.expanded.empty()) << "selection past the last card";
  app.selCard = 1;
  chatKey(app, key("right"));
  EXPECT_EQ(app.expanded, (std::map<std::string, bool>{{keys[1], true}}));
  chatKey(app, key("right"));
  EXPECT_EQ(app.expanded, (std::map<std::string, bool>{{keys[1], true}}));
  chatKey(app, key("left"));
  // Collapsing stores false under the key and does not erase the entry, so a test for "nothing
  // expanded" cannot simply ask whether the map is empty.
  EXPECT_EQ(app.expanded, (std::map<std::string, bool>{{keys[1], false}}));
  // With text typed, the arrows move the cursor instead.
  app.inputs.chat = "ab";
  chatKey(app, key("right"));
  chatKey(app, key("left"));
  EXPECT_EQ(app.expanded, (std::map<std::string, bool>{{keys[1], false}}));
  // The cursor starts behind "ab" at 2; right cannot go further and left takes it to 1. The card's
  // state stays as it was.
  EXPECT_EQ(app.inputs.chat.cursor(), 1u);
}

TEST_F(KeysTest, ScrollStaysInBounds) {
  App app = chattingApp();
  std::string longReply;
  for (int i = 0; i < 60; ++i) longReply += "line " + std::to_string(i) + "\n\n";
  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = longReply});
  // Far more than the transcript holds, so the clamp returns the greatest valid offset. Scroll
  // counts rows up from the newest line, with 0 at the bottom.
  app.scroll = 1 << 30;
  const int64_t most = ui::clampScroll(app);
  app.scroll = 0;
  // Leaves room for the steps below, which go up to 14, so that none of them is cut short by the
  // top.
  ASSERT_GT(most, 25);
  Screens().draw(app);

  struct Step {
    std::function<void(App&)> act;
    std::string what;
    int64_t want;
  };
  auto k = [](const char* name) { return [name](App& a) { chatKey(a, key(name)); }; };
  auto wheel = [](const char* b) { return [b](App& a) { chatMouse(a, mouse(b, 0)); }; };
  // The steps run on one app, so each starts where the last one ended. An arrow moves 1 row, a
  // page 10 and the wheel 3: 0, 1, 11, 14, 13, 10, 0. From 3 a page down would give -7 and is held
  // at 0.
  const std::vector<Step> steps = {
      {k("down"), "down at the bottom", 0},
      {k("pgdown"), "pgdown at the bottom", 0},
      {wheel("wheel down"), "wheel down at the bottom", 0},
      {k("up"), "up", 1},
      {k("pgup"), "pgup", 11},
      {wheel("wheel up"), "wheel up", 14},
      {k("down"), "down", 13},
      {wheel("wheel down"), "wheel down", 10},
      {k("pgdown"), "pgdown", 0},
      {wheel("wheel up"), "wheel up from the bottom", 3},
      {k("pgdown"), "pgdown past the bottom", 0},
      {k("home"), "home with the input empty", most},
      {k("end"), "end with the input empty", 0},
  };
  for (const auto& s : steps) {
    s.act(app);
    EXPECT_EQ(app.scroll, s.want) << s.what;
  }
  for (int i = 0; i < 40; ++i) chatKey(app, key("pgup"));
  EXPECT_EQ(app.scroll, most);
  chatKey(app, key("up"));
  EXPECT_EQ(app.scroll, most);
  chatMouse(app, mouse("wheel up", 0));
  EXPECT_EQ(app.scroll, most);

  // Given the same long transcript, so there is room to scroll and only the screen can be the
  // reason that the wheel does nothing.
  App home = chattingApp();
  home.screen = Screen::home;
  home.msgs = app.msgs;
  chatMouse(home, mouse("wheel up", 0));
  EXPECT_EQ(home.scroll, 0) << "the home screen ignores the mouse";
}

TEST_F(KeysTest, PageUpReachesTheTopWhileAThreeRowLineIsTyped) {
  // The three-row input box takes two transcript rows more than the plain
  // budget gives it; the first transcript rows must still come into view.
  App app = chattingApp();
  std::string longReply;
  for (int i = 0; i < 60; ++i) longReply += "line " + std::to_string(i) + "\n\n";
  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = longReply});
  app.inputs.chat = "first\nsecond\nthird";
  // Makes sure the case is real: the taller input box must leave fewer transcript rows than the
  // plain budget, or the test would prove nothing.
  ASSERT_LT(ui::transcriptRows(app), ui::msgViewport(app));
  Screens().draw(app);
  for (int i = 0; i < 40; ++i) chatKey(app, key("pgup"));
  const std::string first = style::stripAnsi(ui::buildLines(app).lines[0]);
  const auto rows = style::splitRows(ui::viewChat(app));
  ASSERT_GT(rows.size(), 1u);
  // Row 0 is the header. Styling is stripped on both sides, so just the text is compared.
  EXPECT_EQ(style::stripAnsi(rows[1]), first) << "the transcript's first row under the header";
  // A single step down must change the top row at once. If the paging had gone past the real top,
  // the first downs would merely use up the excess and the view would stand still.
  chatKey(app, key("down"));
  EXPECT_NE(style::stripAnsi(style::splitRows(ui::viewChat(app))[1]), first);
}

TEST_F(KeysTest, BackspaceRemovesWholeCharacters) {
  struct Case {
    std::string line;
    std::string want;
  };
  // Valid characters of two, three and four bytes go as a whole. Malformed bytes go one at a time:
  // a stray 0x80 leaves "/a", a cut-off sequence loses just its last byte, and a surplus
  // continuation byte after an emoji leaves the emoji intact.
  const Case cases[] = {
      {"/hé", "/h"},
      {"/a€", "/a"},
      {"/a😀", "/a"},
      {"/ab", "/a"},
      {"/", ""},
      {"", ""},
      {"/a\x80", "/a"},
      {"/a\xE2\x82", "/a\xE2"},
      {"/\xF0\x9F\x98\x80\x80", "/\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line '" + c.line + "'");
    App chat = chattingApp();
    chat.inputs.chat = c.line;
    // Assigning the line does not open the panel, so it is opened by hand. Backspace then keeps it
    // open with the new query, and closes it once the line is empty.
    chat.slash.shown = true;
    chatKey(chat, key("backspace"));
    EXPECT_EQ(chat.inputs.chat, c.want);
    EXPECT_EQ(chat.slash.shown, !c.want.empty());
    if (!c.want.empty()) {
      EXPECT_EQ(chat.slash.query, c.want);
    }

    App home = freshApp();
    home.inputs.home = c.line;
    home.slash.shown = true;
    homeKey(home, key("backspace"));
    EXPECT_EQ(home.inputs.home, c.want);
    EXPECT_EQ(home.slash.shown, !c.want.empty());
  }
}

TEST_F(KeysTest, CtrlUClearsAndCtrlWDropsTheLastWord) {
  struct Case {
    std::string line;
    std::string key;
    std::string want;
  };
  // Ctrl+w first drops the white space at the end, then the word before it, and keeps what
  // separates that word from the rest: "make test   " becomes "make ". A tab separates words as a
  // space does. A line of blanks alone ends up empty.
  const Case cases[] = {
      {"make test now", "ctrl+u", ""},
      {"make test now", "ctrl+w", "make test "},
      {"make test   ", "ctrl+w", "make "},
      {"one", "ctrl+w", ""},
      {"   ", "ctrl+w", ""},
      {"", "ctrl+w", ""},
      {"sag Ã©tÃ©", "ctrl+w", "sag "},
      {"tab	word", "ctrl+w", "tab	"},
      {"aÂ " "b", "ctrl+w", "aÂ "},
      {"/run ls -la", "ctrl+w", "/run ls "},
      {"/run ls", "ctrl+u", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " on '" + c.line + "'");
    App chat = chattingApp();
    chat.inputs.chat = c.line;
    // Sets the panel up as typing the line would have left it. After the key it must be open
    // exactly when the remaining line still begins with a slash.
    chat.slash.shown = c.line.starts_with("/");
    chat.slash.query = c.line;
    chatKey(chat, key(c.key));
    EXPECT_EQ(chat.inputs.chat, c.want);
    EXPECT_EQ(chat.slash.shown, c.want.starts_with("/"));
    if (c.want.starts_with("/")) {
      EXPECT_EQ(chat.slash.query, c.want);
    }

    App home = freshApp();
    home.inputs.home = c.line;
    homeKey(home, key(c.key));
    EXPECT_EQ(home.inputs.home, c.want);
  }
}

TEST_F(KeysTest, CtrlPAndCtrlNWalkTheLinesSentBeforeAcrossRuns) {
  {
    App app = freshApp();
    type(app, "/cwd");
    press(app, key("enter"));  // home screen, runs a command
    // The first enter has moved the app to the chat, so this line is sent from there; both screens
    // add to the same list.
    type(app, "/help");
    press(app, key("enter"));
    savetest::saveNow(app);  // as the run's end does
  }
  App app = freshApp();  // a later run reads the file
  app.screen = Screen::chat;
  type(app, "draft");
  press(app, key("ctrl+p"));
  EXPECT_EQ(app.inputs.chat, "/help");
  EXPECT_TRUE(app.slash.shown);  // a recalled command shows its panel, as typed
  EXPECT_EQ(app.slash.query, "/help");
  press(app, key("ctrl+p"));
  EXPECT_EQ(app.inputs.chat, "/cwd");
  // Already at the oldest line, so this one stays put. From here two ctrl+n lead over "/help" back
  // to the draft, which was kept during the walk.
  press(app, key("ctrl+p"));
  EXPECT_EQ(app.inputs.chat, "/cwd");
  press(app, key("ctrl+n"));
  press(app, key("ctrl+n"));
  EXPECT_EQ(app.inputs.chat, "draft");
  EXPECT_FALSE(app.slash.shown);

  // A recalled line, edited and sent, is added anew as the newest.
  press(app, key("ctrl+u"));
  press(app, key("ctrl+p"));
  press(app, key("ctrl+p"));
  // The two recalls ended at "/cwd", and ctrl+w removes it as one word, so the new command is
  // typed into an empty line.
  press(app, key("ctrl+w"));
  type(app, "/about");
  EXPECT_EQ(app.inputs.chat, "/about");
  // Closes the panel that typing opened, so the enter takes the line itself and not the panel's
  // match.
  press(app, key("esc"));
  press(app, key("enter"));
  press(app, key("ctrl+p"));
  EXPECT_EQ(app.inputs.chat, "/about");
  savetest::saveNow(app);
  // Editing a recalled line does not alter the stored one: "/cwd" keeps its place and "/about" is
  // added behind "/help". A new app reads the list, which shows that it was saved.
  EXPECT_EQ(freshApp().inputs.recall.lines(),
            (std::vector<std::string>{"/cwd", "/help", "/about"}));
}

// Clearing drops the messages, the selection, the scroll position and the running turn, but not
// the session's title and token count, the last user line or the draft. The history keeps its
// system record, so the next question still starts from it.
TEST_F(KeysTest, CtrlLClearsTheConversationAndStopsTheTurn) {
  App app = chattingApp();
  app.turn = streamingTurn(2);
  app.selCard = 1;
  app.scroll = 4;
  app.session.title = "Title";
  app.session.tokens = 99;
  app.inputs.chat = "draft";
  EXPECT_EQ(chatKey(app, key("ctrl+l")).kind, Cmd::Kind::batch) << "the turn's tasks are stopped";
  EXPECT_TRUE(app.msgs.empty());
  ASSERT_EQ(app.history.size(), 1u);
  EXPECT_EQ(app.history[0].role, "system");
  EXPECT_EQ(app.selCard, -1);
  EXPECT_EQ(app.scroll, 0);
  EXPECT_FALSE(app.turn.busy());
  EXPECT_EQ(app.turn.steps(), 0);
  EXPECT_EQ(app.session.title, "Title");
  EXPECT_EQ(app.session.tokens, 99);
  EXPECT_EQ(app.lastUser, "hi");
  EXPECT_EQ(app.inputs.chat, "draft");
}

TEST_F(KeysTest, ClickOnACardRowTogglesThatCard) {
  App app = withToolCards(dataDir_, 3);
  app.w = 80;
  app.h = 40;
  const tea::Frame frame = app.View();
  const auto keys = ui::cards(app);
  ASSERT_EQ(keys.size(), 3u);
  int header = -1;
  int outside = -1;
  // Finds the first row without a tag and the first row tagged with the second card's key. Reading
  // them from the frame keeps the test free of fixed row numbers.
  for (int row = 0; row < app.h; ++row) {
    const std::string& tag = frame.tagAt(row);
    if (tag.empty()) {
      if (outside < 0) outside = row;
    } else if (tag == keys[1] && header < 0) {
      header = row;
    }
  }
  ASSERT_GE(header, 0);
  ASSERT_GE(outside, 0);
  // The program puts the frame's tag of the row into each mouse event.
  const auto on = [&](tea::MouseMsg m) {
    m.rowTag = frame.tagAt(m.y);
    return m;
  };

  chatMouse(app, on(mouse("left", outside)));
  EXPECT_TRUE(app.expanded.empty());
  // Only a left press toggles. If the release counted as well, one click would open the card and
  // close it again.
  chatMouse(app, on(mouse("left", header, tea::MouseAction::release)));
  chatMouse(app, on(mouse("right", header)));
  EXPECT_TRUE(app.expanded.empty());

  chatMouse(app, on(mouse("left", header)));
  EXPECT_EQ(app.expanded, (std::map<std::string, bool>{{keys[1], true}}));
  chatMouse(app, on(mouse("left", header)));
  EXPECT_EQ(app.expanded, (std::map<std::string, bool>{{keys[1], false}}));

  // The tags still come from the frame taken before the box was asked for, so the row names the
  // same card, and this third click turns its entry from false to true again.
  app.turn.ask(ConfirmRequest{.calls = {{"bash", "reboot", "", "", ""}}, .shown = "reboot"});
  chatMouse(app, on(mouse("left", header)));
  EXPECT_EQ(app.expanded, (std::map<std::string, bool>{{keys[1], true}}))
      << "clicks work while a confirmation is pending";
}

}  // namespace
