/*
 * Drives the slash commands and checks what they leave behind: the transcript, the history, the
 * screen, the open picker, the turn and the returned command. Most tests hand a line straight to
 * runCmd; a few type it through Update, where enter also decides saves. The transcript and the
 * history are separate lists, and many cases exist to show which of the two a command may change.
 * A shell command comes back as a task, so its output can be checked only after finishTask has run
 * it.
 */
#include "app/slash.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/steps.h"
#include "input_fixture.h"
#include "saves_fixture.h"
#include "state/budget.h"
#include "state/settings.h"
#include "term/clipboard.h"
#include "tools/sandbox.h"

namespace {

using inputtest::baseHistory;
using inputtest::InputTest;
using inputtest::localTime;
using inputtest::texts;

using SlashTest = InputTest;

// How closely a case pins the returned command: `some` takes anything but quit, so a case need not
// name the exact kind.
enum class Want { none, quit, some };

// The whole /help reply, spelled out so that a change of order or wording fails the test. Its 14
// lines each end in a line break, which gives the count of 14 checked below. /quit works as a
// command but is not listed.
std::string helpText() {
  return "- `/help` — show all commands\n"
         "- `/model` — pick model (arrow keys)\n"
         "- `/effort` — reasoning depth (arrow keys)\n"
         "- `/clear` — clear conversation\n"
         "- `/reset` — reset context\n"
         "- `/retry` — re-run last question\n"
         "- `/run <cmd>` — run shell command directly\n"
         "- `/cwd` — show working directory\n"
         "- `/copy` — show last reply to copy\n"
         "- `/keys` — key status\n"
         "- `/sid` — session id, title & token spend\n"
         "- `/about` — about velmar\n"
         "- `/compact [focus]` — summarize to free the context\n"
         "- `/exit` — quit\n";
}

TEST_F(SlashTest, CommandLines) {
  const std::string validKeyText = "vk-velmar-abcdefghijklmnopqrstuvwxyz1234";
  // The directory shows whether `rm -rf keepme` really ran, and the file gives `/run ls` a name to
  // find. All cases share this folder, so a case that deleted keepme would also fail later ones.
  std::filesystem::create_directory(work() / "keepme");
  std::ofstream(work() / "marker.txt") << "x";

  // Every case starts from an app on the home screen holding one finished
  // exchange ("hi" → "hello there"), card 0 selected and scrolled up by 2.
  struct Case {
    std::string name;
    std::function<void(App&)> setup;
    std::string line;
    // The whole transcript after the command, not just what it added, so a lost or doubled entry
    // shows up too.
    std::vector<std::string> wantTexts;
    std::optional<std::vector<HistRec>> wantHistory;  // unset: untouched
    // Cases start on the home screen, so this default also checks that a command moves to the
    // chat, even an unknown one. Only /exit and /quit expect to stay on home.
    Screen wantScreen = Screen::chat;
    Picker wantPicker = Picker::none;
    Want wantCmd = Want::none;
    // Runs last, after the common checks. An ASSERT inside it leaves only the lambda, and the loop
    // goes on to the next case.
    std::function<void(const App&)> extra;
  };
  const std::vector<std::string> base{"hi", "hello there"};
  // The starting transcript with more entries behind it: plus({"context reset."}) is "hi", "hello
  // there", "context reset.".
  auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> out = base;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  // Only the title differs between the three /sid cases, so the text around it is split into a
  // fixed front and end.
  const std::string sessPrefix = "**session**\n- id `0123456789ab`\n- title ";
  const std::string sessSuffix = "\n- created 2025-03-07 09:05:01\n- tokens spent 1234";
  // Fills in the session that sessPrefix and sessSuffix describe, then applies the case's own
  // change. `more` is captured by value because the returned function is called long after this
  // one has ended.
  auto sidSetup = [&](std::function<void(App&)> more) {
    return [more](App& app) {
      app.session.id = "0123456789ab";
      app.session.start = localTime(2025, 3, 7, 9, 5, 1);
      app.session.tokens = 1234;
      more(app);
    };
  };

  // Designated initializers must follow the order in which Case declares its fields, so a new
  // field has to be set at the same place in each entry. Fields left out keep their defaults: chat
  // screen, no picker, no command, history untouched.
  const std::vector<Case> cases = {
      {.name = "help upper case",
       .line = "/HELP",
       .wantTexts = plus({helpText()}),
       .extra =
           [](const App& app) {
             const std::string& t = app.msgs.back().text;
             EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 14);
             EXPECT_EQ(t.back(), '\n');
           }},
      {.name = "model picker opens at the current row",
       .setup = [](App& app) { app.chosen.model = 1; },
       .line = "/model",
       .wantTexts = base,
       .wantPicker = Picker::model,
       .extra = [](const App& app) { EXPECT_EQ(app.pickers.sel, 1); }},
      {.name = "effort picker opens at the current row",
       .setup = [](App& app) { app.chosen.effort = 2; },
       .line = "/effort",
       .wantTexts = base,
       .wantPicker = Picker::effort,
       .extra = [](const App& app) { EXPECT_EQ(app.pickers.sel, 2); }},
      {.name = "clear empties the transcript and the context",
       .setup = [](App& app) { app.session.titleStarted = true; },
       .line = "/clear",
       .wantTexts = {},
       .wantHistory = std::vector<HistRec>{},
       .extra =
           [](const App& app) {
             // With no entries left, card 0 and the scroll offset of 2 have nothing to refer to,
             // so both go back to their resting values. The last question and the started title
             // are kept.
             EXPECT_EQ(app.selCard, -1);
             EXPECT_EQ(app.scroll, 0);
             EXPECT_EQ(app.lastUser, "hi");
             EXPECT_TRUE(app.session.titleStarted);
           }},
      {.name = "reset keeps the transcript",
       .line = "/reset",
       .wantTexts = plus({"context reset."}),
       .wantHistory = std::vector<HistRec>{},
       .extra =
           [](const App& app) {
             // The entries are still there, so the selection and the scroll position the case
             // began with must survive.
             EXPECT_EQ(app.selCard, 0);
             EXPECT_EQ(app.scroll, 2);
             EXPECT_EQ(app.lastUser, "hi");
           }},
      {.name = "reset during a reply stops it as esc does",
       .setup =
           [](App& app) {
             // Has to come first: it opens the entry that "partial" is appended to. Without it,
             // the last entry would be "hello there" and the text would land there.
             startReply(app);
             app.msgs.appendText(app.msgs.size() - 1, "partial");
             app.turn.send();
             app.meter.streamed = 2;
           },
       .line = "/reset",
       .wantTexts = plus({"partial", "_interrupted._", "context reset."}),
       .wantHistory = std::vector<HistRec>{},
       .wantCmd = Want::some,
       .extra =
           [](const App& app) {
             EXPECT_FALSE(app.turn.busy());
             EXPECT_EQ(app.meter.used, 2) << "what streamed is charged";
           }},
      {.name = "retry with nothing sent",
       .setup = [](App& app) { app.lastUser.clear(); },
       .line = "/retry",
       .wantTexts = plus({"nothing to retry."})},
      {.name = "retry while busy",
       .setup = [](App& app) { app.turn.send(); },
       .line = "/retry",
       .wantTexts = plus({"nothing to retry."}),
       .extra = [](const App& app) { EXPECT_TRUE(app.turn.busy()); }},
      {.name = "retry after a turn with one tool step",
       .setup =
           [](App& app) {
             // Keeps just the system record, so the exchange built below is the only one.
             app.history.resize(1);
             app.history.push_back(HistRec{"user", "list it"});
             app.history.push_back(HistRec{"assistant", "```tool\n{\"tool\":\"list\"}\n```"});
             // A tool's output goes back to the model as a user record. One question therefore has
             // two user records in the history but a single user entry in the transcript, and a
             // retry has to cope with the two lists not lining up.
             app.history.push_back(HistRec{"user", "Tool output:\n$ list \na\n"});
             app.history.push_back(HistRec{"assistant", "one file"});
             app.msgs.clear();
             app.msgs.push_back(ChatMsg{.kind = MsgKind::user, .text = "list it"});
             app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = "```tool\n{}\n```"});
             app.msgs.push_back(ChatMsg{.kind = MsgKind::tool, .text = "list ", .tool = "list"});
             app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = "one file"});
             app.lastUser = "list it";
             app.session.titleStarted = true;
           },
       .line = "/retry",
       .wantTexts = {"list it", ""},
       .wantHistory = std::vector<HistRec>{{"user", "list it"},
                                           {"assistant", "```tool\n{\"tool\":\"list\"}\n```"},
                                           {"user", "list it"}},
       .wantCmd = Want::some,
       .extra =
           [](const App& app) {
             // The texts alone would not tell whose entry the empty one is. It must be an
             // assistant entry, waiting for the new reply.
             EXPECT_EQ(app.msgs[0].kind, MsgKind::user);
             EXPECT_EQ(app.msgs[1].kind, MsgKind::assistant);
             EXPECT_TRUE(app.turn.busy());
             EXPECT_EQ(app.lastUser, "list it");
           }},
      {.name = "run with only spaces",
       .line = "/run    ",
       .wantTexts = plus({"usage: `/run <command>`"})},
      {.name = "run ls with a capitalised name",
       .line = "/Run   ls  ",
       .wantTexts = plus({"/run ls", "ls"}),
       .wantCmd = Want::some,
       .extra =
           [](const App& app) {
             // Entries 0 and 1 are the starting exchange, so the run adds 2 and 3. The echo shows
             // the line tidied: "/Run   ls  " becomes "/run ls", with the name in lower case and
             // the spaces around the argument dropped.
             const ChatMsg& echo = app.msgs[2];
             const ChatMsg& tool = app.msgs[3];
             EXPECT_EQ(echo.kind, MsgKind::user);
             EXPECT_EQ(tool.kind, MsgKind::tool);
             EXPECT_EQ(tool.tool, "bash");
             EXPECT_TRUE(tool.ok);
             // marker.txt was created in work(), so finding it shows that the command ran in that
             // folder.
             EXPECT_NE(tool.out.find("marker.txt"), std::string::npos) << tool.out;
             EXPECT_FALSE(app.turn.confirm());
           }},
      {.name = "destructive run waits for a yes",
       .line = "/run rm -rf keepme",
       .wantTexts = base,
       .extra =
           [&](const App& app) {
             // An ASSERT, since the lines below read through the confirmation. Until the user
             // answers, nothing is added to the transcript, the directory still exists and no tool
             // step is counted.
             ASSERT_TRUE(app.turn.confirm());
             EXPECT_EQ(app.turn.confirm()->shown, "rm -rf keepme");
             ASSERT_EQ(app.turn.confirm()->calls.size(), 1u);
             EXPECT_EQ(app.turn.confirm()->calls[0], (ToolCall{"bash", "rm -rf keepme", "", "", ""}));
             EXPECT_TRUE(std::filesystem::exists(work() / "keepme"));
             EXPECT_EQ(app.turn.steps(), 0);
           }},
      {.name = "destructive run while a turn runs is refused",
       .setup = [](App& app) { app.turn.send(); },
       .line = "/run rm -rf keepme",
       .wantTexts = plus({"wait for the current turn to finish before running `rm -rf keepme`."}),
       .extra =
           [&](const App& app) {
             // Refused outright, not queued: no question is left open that a later yes could
             // answer, and the running turn goes on.
             EXPECT_FALSE(app.turn.confirm());
             EXPECT_TRUE(app.turn.busy());
             EXPECT_TRUE(std::filesystem::exists(work() / "keepme"));
           }},
      {.name = "cwd", .line = "/cwd", .wantTexts = plus({"`" + work().string() + "`"})},
      {.name = "copy the last reply",
       .setup = [](App& app) { app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant}); },
       .line = "/copy",
       .wantTexts = plus({"", "**last reply:**\nhello there"})},
      {.name = "copy with no reply",
       .setup = [](App& app) { app.msgs.resize(1); },
       .line = "/copy",
       .wantTexts = {"hi", "nothing to copy."}},
      {.name = "copy after reset",
       .setup = [](App& app) { runCmd(app, "/reset"); },
       .line = "/copy",
       .wantTexts = plus({"context reset.", "**last reply:**\ncontext reset."}),
       .wantHistory = std::vector<HistRec>{}},
      {.name = "keys with a valid key",
       .setup = [&](App& app) { app.apiKey = validKeyText; },
       .line = "/keys",
       .wantTexts = plus({"key: `vk-velmar-…1234` · " + hostName()}),
       .extra = [](const App&) { EXPECT_EQ(hostName(), "velmar.dev"); }},
      {.name = "keys with an invalid key",
       .setup = [](App& app) { app.apiKey = "vk-velmar-short"; },
       .line = "/keys",
       .wantTexts = plus({"no token — run the login flow to provision one"})},
      {.name = "sid before any title",
       .setup = sidSetup([](App&) {}),
       .line = "/sid",
       .wantTexts = plus({sessPrefix + "_— set after your first message_" + sessSuffix})},
      {.name = "sid while naming",
       .setup = sidSetup([](App& app) { app.session.titleStarted = true; }),
       .line = "/sid",
       .wantTexts = plus({sessPrefix + "_naming…_" + sessSuffix})},
      {.name = "sid with a title",
       .setup = sidSetup([](App& app) {
         // The third of three states: not started gives the hint about the first message, started
         // with an empty title gives "naming…", and a title that is set is shown in bold.
         app.session.titleStarted = true;
         app.session.title = "Fix the build";
       }),
       .line = "/sid",
       .wantTexts = plus({sessPrefix + "**Fix the build**" + sessSuffix})},
      {.name = "about",
       .setup = [](App& app) { app.chosen = Choice{.model = 1, .effort = 3}; },
       .line = "/about",
       .wantTexts =
           plus({"**VELMAR** v1.0.0 · terminal coding agent\nmodel velmar-x0.5 · effort max\n"
                 "approval destructive"})},
      {.name = "about in a sandbox",
       .setup =
           [](App& app) {
             // The sandbox line is expected only here; the case above leaves the sandbox at its
             // default and has none. Model and effort are not set, so this case also pins the
             // defaults shown.
             app.sandbox = Sandbox{SandboxMode::workspaceOffline, 7};
             app.approval = Approval::readOnly;
           },
       .line = "/about",
       .wantTexts = plus({"**VELMAR** v1.0.0 · terminal coding agent\nmodel velmar-x1 · effort "
                          "medium\nsandbox workspace-offline\napproval read-only"})},
      {.name = "exit",
       .line = "/exit",
       .wantTexts = base,
       .wantScreen = Screen::home,
       .wantCmd = Want::quit},
      {.name = "quit",
       .line = "/QUIT",
       .wantTexts = base,
       .wantScreen = Screen::home,
       .wantCmd = Want::quit},
      {.name = "unknown command", .line = "/xyz now", .wantTexts = base},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each case, so nothing but the files in work() carries over from one to the
    // next.
    App app = chattingApp();
    app.screen = Screen::home;
    app.selCard = 0;
    app.scroll = 2;
    if (c.setup) c.setup(app);
    // Taken after the setup, so records the setup changed count as the state that the command must
    // leave alone.
    const std::vector<HistRec> historyBefore = app.history;

    Cmd cmd = runCmd(app, c.line);
    // Only a /run task is carried out. Other commands, such as the one a retry returns, are looked
    // at but not performed, so no reply is ever requested.
    if (cmd.kind == Cmd::Kind::task && cmd.key == "run") inputtest::finishTask(app, cmd);

    EXPECT_EQ(texts(app), c.wantTexts);
    // baseHistory puts the system record in front, so the cases list only what follows it. An
    // empty list means that just this record is left.
    if (c.wantHistory)
      EXPECT_EQ(app.history, baseHistory(app, *c.wantHistory));
    else
      EXPECT_EQ(app.history, historyBefore);
    EXPECT_EQ(app.screen, c.wantScreen);
    EXPECT_EQ(app.pickers.open, c.wantPicker);
    switch (c.wantCmd) {
      case Want::none:
        EXPECT_FALSE(cmd);
        break;
      case Want::quit:
        EXPECT_EQ(cmd.kind, Cmd::Kind::quit);
        break;
      case Want::some:
        EXPECT_TRUE(cmd);
        EXPECT_NE(cmd.kind, Cmd::Kind::quit);
        break;
    }
    if (c.extra) c.extra(app);
  }
}

// Output on both streams and a non-zero exit: the entry must hold both texts and be marked as
// failed. The history stays at its one system record, so the model never sees a direct run.
TEST_F(SlashTest, DirectRunWritesNothingToTheHistoryAndKeepsFailures) {
  App app = freshApp();
  Cmd cmd = runCmd(app, "/run echo out; echo err >&2; exit 3");
  EXPECT_TRUE(app.turn.busy()) << "no turn starts beside a running /run";
  ASSERT_EQ(cmd.kind, Cmd::Kind::task);
  inputtest::finishTask(app, cmd);
  ASSERT_EQ(app.msgs.size(), 2u);
  const ChatMsg& tool = app.msgs[1];
  EXPECT_EQ(tool.text, "echo out; echo err >&2; exit 3");
  EXPECT_FALSE(tool.ok);
  EXPECT_NE(tool.out.find("out"), std::string::npos) << tool.out;
  EXPECT_NE(tool.out.find("err"), std::string::npos) << tool.out;
  EXPECT_EQ(app.history.size(), 1u);
  EXPECT_FALSE(app.turn.busy());
  EXPECT_EQ(app.turn.steps(), 0);
}

// Stricter than running a line: "/HELP" and "/quit" both work through runCmd, yet neither is an
// exact command here. Prefixes, longer words and the help text's "<cmd>" form do not match either.
TEST_F(SlashTest, IsExactCmdMatchesWholeCommandWords) {
  struct Case {
    std::string word;
    bool want;
  };
  const Case cases[] = {
      {"/help", true},  {"/run", true}, {"/exit", true}, {"/run <cmd>", false}, {"/quit", false},
      {"/HELP", false}, {"/he", false}, {"/", false},    {"", false},           {"/helpme", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isExactCmd(c.word), c.want) << "'" << c.word << "'";
}

TEST_F(SlashTest, LastReplySkipsEmptyAndNonReplyEntries) {
  App app = freshApp();
  EXPECT_EQ(lastReply(app), "");
  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = "first"});
  app.msgs.push_back(ChatMsg{.kind = MsgKind::tool, .text = "ls", .tool = "bash", .out = "x"});
  app.msgs.push_back(ChatMsg{.kind = MsgKind::user, .text = "next"});
  // An assistant entry with no text yet, as while a reply is awaited. The search must go back past
  // it, the user entry and the tool entry to reach "first".
  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant});
  EXPECT_EQ(lastReply(app), "first");
}

TEST_F(SlashTest, PopLastExchangeKeepsTheSystemRecordAndAnUnmatchedTranscript) {
  App app = freshApp();
  // Neither list holds a user entry. The stray assistant record is dropped from the history, but
  // the cut stops at the system record, and the note stays because no question in the transcript
  // matches.
  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = "note"});
  app.history.push_back(HistRec{"assistant", "stray"});
  popLastExchange(app);
  ASSERT_EQ(app.history.size(), 1u);
  EXPECT_EQ(app.history[0].role, "system");
  EXPECT_EQ(texts(app), std::vector<std::string>{"note"});

  // With only the system record left, another call must change nothing.
  popLastExchange(app);
  EXPECT_EQ(app.history.size(), 1u);

  // Two full exchanges in both lists: just the second may go, and the note and the first stay.
  app.msgs.push_back(ChatMsg{.kind = MsgKind::user, .text = "one"});
  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = "r1"});
  app.msgs.push_back(ChatMsg{.kind = MsgKind::user, .text = "two"});
  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = "r2"});
  app.history.push_back(HistRec{"user", "one"});
  app.history.push_back(HistRec{"assistant", "r1"});
  app.history.push_back(HistRec{"user", "two"});
  app.history.push_back(HistRec{"assistant", "r2"});
  popLastExchange(app);
  EXPECT_EQ(texts(app), (std::vector<std::string>{"note", "one", "r1"}));
  EXPECT_EQ(app.history, baseHistory(app, {{"user", "one"}, {"assistant", "r1"}}));
}

TEST_F(SlashTest, RetryStartsTheTitleOnlyOnce) {
  App app = chattingApp();
  Cmd first = runCmd(app, "/retry");
  EXPECT_TRUE(app.session.titleStarted);
  // A batch, because the first retry asks for a title beside the reply. The second finds the title
  // started and returns a single command.
  EXPECT_EQ(first.kind, Cmd::Kind::batch);
  // A retry during a turn is refused with "nothing to retry.", so the first turn has to end before
  // the second try.
  app.turn.end();
  Cmd second = runCmd(app, "/retry");
  EXPECT_TRUE(second);
  EXPECT_NE(second.kind, Cmd::Kind::batch);
  // Two retries still leave one "hi" and one empty entry: each replaces the exchange instead of
  // adding to it.
  EXPECT_EQ(app.history, baseHistory(app, {{"user", "hi"}}));
  EXPECT_EQ(texts(app), (std::vector<std::string>{"hi", ""}));
}

// Types a line into the chat input and presses enter, through Update, with
// the saves it decides made at once.
Cmd enterLine(App& app, const std::string& line) {
  // One key event per byte, with space as a key of its own, so `line` must be ASCII: a longer
  // character would be split into pieces.
  for (char ch : line)
    app.Update(ch == ' ' ? tea::KeyMsg{.type = " "}
                         : tea::KeyMsg{.type = tea::keyRunes, .runes = std::string(1, ch)});
  // The saves are made and taken out of the result, so callers can test the returned command for
  // being empty.
  return savetest::update(app, tea::KeyMsg{.type = "enter"});
}

TEST_F(SlashTest, RetryWithTheBudgetUsedUpKeepsTheExchange) {
  App app = chattingApp();
  app.meter.used = dailyBudget;
  // Kept in step with `used`: with the whole budget spent, nothing is left to show.
  app.meter.display = app.meter.target = 0;
  const auto history = app.history;
  // The budget has to be checked before the old exchange is removed. The other way round, the user
  // would lose the answer and get no new one. The limit note goes into the transcript only.
  EXPECT_FALSE(enterLine(app, "/retry"));
  EXPECT_EQ(texts(app), (std::vector<std::string>{"hi", "hello there", limitNote()}));
  EXPECT_EQ(app.history, history);
  EXPECT_EQ(app.lastUser, "hi");
  EXPECT_FALSE(app.turn.busy());
}

TEST_F(SlashTest, RetryAfterADirectRunCutsTranscriptAndHistoryAtTheSameLine) {
  App app = chattingApp();
  inputtest::finishTask(app, enterLine(app, "/run echo direct"));
  // The run added two entries to the transcript and none to the history, so the last user entry is
  // now "/run echo direct" while the last user record is still "hi". A retry that cut each list at
  // its own last user line would leave them out of step.
  ASSERT_EQ(texts(app),
            (std::vector<std::string>{"hi", "hello there", "/run echo direct", "echo direct"}));
  EXPECT_TRUE(enterLine(app, "/retry"));
  EXPECT_EQ(app.history, baseHistory(app, {{"user", "hi"}}));
  EXPECT_EQ(texts(app), (std::vector<std::string>{"hi", ""}));
}

TEST_F(SlashTest, CopyAlsoSetsTheClipboardWhereTheTerminalTakesIt) {
  for (const bool clipboard : {false, true}) {
    SCOPED_TRACE(clipboard ? "clipboard" : "no clipboard");
    const std::string apiKey = "vk-velmar-" + std::string("abcdefghijklmnopqrstuvwxyz0123");
    App app = chattingApp();
    app.apiKey = apiKey;
    app.clipboard = clipboard;
    app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = "key " + apiKey});
    const Cmd cmd = runCmd(app, "/copy");
    // The transcript keeps the reply as it is; only the copy that goes to the clipboard has the
    // key masked.
    EXPECT_EQ(app.msgs.back().text, "**last reply:**\nkey " + apiKey);
    if (!clipboard) {
      EXPECT_FALSE(cmd);
      continue;
    }
    // The clipboard is set by writing an OSC 52 sequence to the terminal, so the command carries
    // raw bytes.
    ASSERT_EQ(cmd.kind, Cmd::Kind::write);
    EXPECT_EQ(cmd.bytes, term::osc52("key " + maskKey(apiKey)));
    // Nothing to copy sets nothing.
    app.msgs.clear();
    EXPECT_FALSE(runCmd(app, "/copy"));
  }
}

// Paste-jacking: a reply that ends a bracketed paste early would have the
// shell run what follows without enter. Only line breaks and tabs stay.
TEST_F(SlashTest, TheClipboardGetsNoControlButLineBreaksAndTabs) {
  struct Case {
    std::string reply;
    std::string copied;
  };
  // ASCII controls turn into caret notation: ESC becomes ^[, DEL ^? and BEL ^G. A C1 control, a
  // direction override and a zero-width space each become U+FFFD. The literals are split before
  // "201~" because a hex escape would otherwise take those digits as its own.
  const Case cases[] = {
      {"make test\x1b[201~\ntouch pwned", "make test^[[201~\ntouch pwned"},
      {"a\tb\nc\x7f\x07", "a\tb\nc^?^G"},
      {"x\xc2\x9b"
       "201~",
       "x\xef\xbf\xbd"
       "201~"},                                                // C1 CSI
      {"ls \xe2\x80\xae txt.exe", "ls \xef\xbf\xbd txt.exe"},  // right-to-left override
      {"rm\xe2\x80\x8b -rf", "rm\xef\xbf\xbd -rf"},            // zero-width space
  };
  for (const auto& c : cases) {
    App app = chattingApp();
    app.clipboard = true;
    app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = c.reply});
    const Cmd cmd = runCmd(app, "/copy");
    ASSERT_EQ(cmd.kind, Cmd::Kind::write);
    // Compares the whole sequence, so a control that slipped through anywhere would fail, not just
    // one at the expected place.
    EXPECT_EQ(cmd.bytes, term::osc52(c.copied)) << c.copied;
  }
}

}  // namespace
