/*
 * Drives the app model with keys, ticks, window sizes and stream events, and checks the state they
 * leave: prompt, meter, transcript, charges and save errors. Most tests build an `App` with
 * `newApp` on the fixture's data folder. Where a reply must be under way they set it up by hand,
 * with an assistant entry in `msgs`, its index in `liveReply` and a turn that was sent, and then
 * end it with `StreamDone` or an interruption. The tests of failing saves run in a child process,
 * since the file size limit they set holds for a whole process.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_init.h"
#include "app/prompt.h"
#include "app/session.h"
#include "app/steps.h"
#include "state/session_file.h"
#include "state/session_lines.h"
#include "core/tokens.h"
#include "input_fixture.h"
#include "saves_fixture.h"
#include "state/budget.h"
#include "state/config.h"
#include "state/settings.h"
#include "support/temp_home.h"
#include "tools/runner.h"
#include "tools/tool_calls.h"

namespace {

using inputtest::localTime;

// Gives each test a sandbox and a data folder of its own. The sandbox is a member, so it exists
// before `SetUp` works out the folder and lasts until the test is over.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    dataDir_ = makeDataDir();
  }
  testsupport::TempHome sandbox_{"app"};
  std::string dataDir_;  // the data folder, as the program works it out from HOME
};

// Checks that `prompt` holds the lines the model is told, word for word and
// in this order.
void expectProtocolLines(std::string_view prompt) {
  // These are fragments to be found, not the whole prompt: other text may stand between them.
  // Rewording any of them in the prompt needs the same change here.
  const std::string_view lines[] = {
      "VELMAR",
      "QUINTO",
      "To perform an action, emit a fenced block whose language is `tool` containing ONE JSON "
      "object, on its own lines, e.g.:\n```tool\n{\"tool\":\"bash\",\"cmd\":\"git --version\"}\n```",
      "Tools:\n",
      "- {\"tool\":\"bash\",\"cmd\":\"<shell command>\"}  — runs a shell command; you receive its "
      "real stdout/stderr.",
      "- {\"tool\":\"read\",\"path\":\"<file>\"}           — read a file's contents.",
      "- {\"tool\":\"read\",\"path\":\"<file>\",\"offset\":<first line, from 1>,\"limit\":<lines>}",
      "the last line says which lines you got and gives the exact call that reads on.",
      "- {\"tool\":\"edit\",\"path\":\"<file>\",\"old\":\"<exact text>\",\"new\":\"<replacement>\"}",
      "add \"all\":true to replace every occurrence. Prefer edit to rewriting a whole file.",
      "- {\"tool\":\"write\",\"path\":\"<file>\",\"content\":\"<text>\"} — create/overwrite a file.",
      "- {\"tool\":\"list\",\"path\":\"<dir>\"}            — list a directory.",
      "CRITICAL execution protocol",
      "Working to the goal",
      "Other rules",
  };
  // Each search starts where the last match ended, so a line that is present but out of order
  // fails too. A failed assertion leaves only this helper; the calling test goes on.
  size_t from = 0;
  for (auto line : lines) {
    const size_t at = prompt.find(line, from);
    ASSERT_NE(at, std::string_view::npos) << line;
    from = at + line.size();
  }
}

TEST_F(AppTest, NewAppStartsWithTheSystemPromptAndAFullBudget) {
  App app = newApp("guest", dataDir_);
  ASSERT_EQ(app.history.size(), 1u);
  EXPECT_EQ(app.history[0].role, "system");
  expectProtocolLines(app.history[0].content);
  EXPECT_EQ(app.email, "guest");
  EXPECT_EQ(app.screen, Screen::home);
  EXPECT_EQ(app.selCard, -1);
  // The number is written out so that a change of the daily budget shows up here; the note
  // expected for a stopped reply spells it out as well.
  EXPECT_EQ(app.meter.display, 35000);
  EXPECT_EQ(app.meter.target, 35000);
  EXPECT_EQ(app.session.id.size(), 12u);
}

// The prompt teaches the model the block the parser reads and the tools the
// runner has: its example, fed to the parser, is one call, and every tool it
// names is one the runner runs rather than refuses as unknown.
class SystemPrompt : public AppTest {};

TEST_F(SystemPrompt, ExampleParsesAndEveryToolItNamesRuns) {
  expectProtocolLines(systemPrompt);
  const std::string_view open = "```tool\n";
  const size_t from = systemPrompt.find(open);
  ASSERT_NE(from, std::string_view::npos);
  // The search starts behind the opening fence, which would otherwise be found again as the
  // closing one.
  const size_t to = systemPrompt.find("```", from + open.size());
  ASSERT_NE(to, std::string_view::npos);
  // The 3 takes in the closing fence, so the parser gets the block complete with both fences.
  const auto example = parseToolCalls(systemPrompt.substr(from, to + 3 - from));
  ASSERT_EQ(example.size(), 1u);
  EXPECT_EQ(example[0].Tool, "bash");
  EXPECT_EQ(example[0].command(), "git --version");

  // The tools list: one call per line that shows one.
  const size_t list = systemPrompt.find("Tools:\n");
  ASSERT_NE(list, std::string_view::npos);
  // The list ends at the first blank line. Its calls stand on bare lines without a fence, and the
  // parser is expected to find them there too.
  const std::string_view listed =
      systemPrompt.substr(list, systemPrompt.find("\n\n", list) - list);
  const auto named = parseToolCalls(listed);
  std::vector<std::string> names;
  for (const auto& c : named) names.push_back(c.Tool);
  // `read` is expected once although the prompt shows it twice: the form with `offset` and `limit`
  // has bare placeholders where numbers belong, so it is not valid JSON and gives no call.
  EXPECT_EQ(names, (std::vector<std::string>{"bash", "read", "edit", "write", "list"}));

  // The calls below go to the real runner with their placeholders as arguments, so both folders
  // must lie in the sandbox.
  ToolContext ctx;
  ctx.workDir = sandbox_.work().string();
  ctx.dataDir = dataDir_;
  // Only the start of the output counts. A tool that fails over a placeholder path or command
  // still passes, as the runner knew its name.
  const auto unknown = [&](const ToolCall& c) {
    return runTool(c, ctx).out.rfind("unknown tool: ", 0) == 0;
  };
  // A name the runner lacks is refused, so the check below can fail.
  EXPECT_TRUE(unknown(ToolCall{"fly", "", "", "", ""}));
  for (const auto& c : named) EXPECT_FALSE(unknown(c)) << c.Tool;
}

// --sessions lists the newest first: by the start time each file records,
// whatever order the folder gives them in; a tie goes by id.
TEST_F(AppTest, SessionListIsNewestFirst) {
  struct Case {
    const char* id;
    int64_t startMs;
  };
  // Stored in neither time nor id order, so a list that kept the order of creation would fail. The
  // two that share 2000 settle the tie: the greater id, "dddddddddddd", comes first.
  const Case stored[] = {{"aaaaaaaaaaaa", 1000}, {"cccccccccccc", 3000}, {"bbbbbbbbbbbb", 2000},
                         {"dddddddddddd", 2000}};
  std::filesystem::create_directories(sessionlog::sessionsDir(dataDir_));
  for (const Case& c : stored) {
    const sessionlog::Header h{c.id, c.startMs, "/work", "velmar-x1", "medium"};
    auto [writer, saved] = sessionlog::Writer::create(dataDir_, c.id);
    ASSERT_TRUE(saved.ok()) << saved.error;
    ASSERT_TRUE(writer.append(sessionlog::encodeHeader(h, "")).ok());
  }
  std::vector<std::string> ids;
  const std::string list = sessionList(dataDir_, 10);
  // Takes the id from each row, the text up to its first tab. The last row may lack a line feed;
  // `at` then jumps to the end and stops the loop.
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\n', at);
    ids.push_back(list.substr(at, list.find('\t', at) - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"cccccccccccc", "dddddddddddd", "bbbbbbbbbbbb",
                                           "aaaaaaaaaaaa"}))
      << list;
}

TEST(SessionID, TwelveHexDigitsFromEitherSource) {
  // Fills the buffer with a0, a1, a2 and so on, so the expected id shows that six bytes are drawn
  // and written in order, two lower-case digits each.
  const RandomSource fixed = [](unsigned char* buf, size_t n) {
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(0xa0 + i);
    return true;
  };
  EXPECT_EQ(newSessionID(fixed), "a0a1a2a3a4a5");
  // A source that reports failure must still lead to an id of the usual form, since the id names
  // the session's file.
  const RandomSource failing = [](unsigned char*, size_t) { return false; };
  for (const auto& id : {newSessionID(), newSessionID(failing)}) {
    ASSERT_EQ(id.size(), 12u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

// The service's list of models comes in the background, maybe while the
// model picker is open: the row the user moved to stays highlighted,
// wherever the new list puts it.
TEST_F(AppTest, TheServicesModelsKeepThePickersHighlightedRow) {
  struct Case {
    const char* name;
    bool reversed;  // the service lists the models the other way round
    int64_t sel;    // where the highlight is after
  };
  // The highlight starts on row 0 and one "down" moves it to row 1. With the list reversed that
  // model sits on row 0, so the highlight must follow it there.
  for (const Case& c : {Case{"same order", false, 1}, Case{"reversed", true, 0}}) {
    SCOPED_TRACE(c.name);
    App app = newApp("guest", dataDir_);
    app.screen = Screen::chat;
    std::vector<ModelEntry> listed = app.models;
    ASSERT_EQ(listed.size(), 2u);
    if (c.reversed) std::reverse(listed.begin(), listed.end());
    app.pickers.show(Picker::model, 0);
    savetest::update(app, tea::KeyMsg{.type = "down"});
    ASSERT_EQ(app.pickers.sel, 1);
    // The model's request name is kept from before the new list comes; comparing row numbers alone
    // would not show that the same model is still highlighted.
    const std::string moved = app.models[1].request;
    savetest::update(app, ModelsMsg{listed, ""});
    EXPECT_EQ(app.pickers.sel, c.sel);
    EXPECT_EQ(app.models[static_cast<size_t>(app.pickers.sel)].request, moved);
  }
}

TEST_F(AppTest, TickAdvancesTheAnimationAndSchedulesTheNext) {
  App app = newApp("guest", dataDir_);
  for (int i = 1; i <= 3; ++i) {
    // Each tick is sent with 0, yet the count goes 1, 2, 3: the app keeps its own and puts it into
    // the next tick's message. `prismT` goes 0.14, 0.28, 0.42, compared with room for rounding.
    Cmd next = app.Update(TickMsg{0});
    EXPECT_EQ(app.tick, i);
    EXPECT_DOUBLE_EQ(app.prismT, 0.14 * i);
    ASSERT_EQ(next.kind, Cmd::Kind::timer);
    EXPECT_EQ(next.delay, std::chrono::milliseconds(90));
    auto msg = next.ticked(1);
    ASSERT_TRUE(msg && std::holds_alternative<TickMsg>(*msg));
    EXPECT_EQ(std::get<TickMsg>(*msg).n, i);
  }
}

TEST_F(AppTest, WindowSizeBelowTheMinimumFallsBackPerDimension) {
  struct Case {
    int w, h;
    int64_t wantW, wantH;
  };
  // The least size is 20 by 8, and each dimension falls back alone: 19 by 30 becomes 80 by 30,
  // keeping its height, while 20 by 8 is taken as it is.
  const Case cases[] = {{19, 7, 80, 24}, {20, 8, 20, 8}, {19, 30, 80, 30}, {100, 7, 100, 24}};
  for (const auto& c : cases) {
    App app = newApp("guest", dataDir_);
    app.Update(tea::WindowSizeMsg{c.w, c.h});
    EXPECT_EQ(app.w, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(app.h, c.wantH) << c.w << "x" << c.h;
  }
}

TEST_F(AppTest, ErrorFillsThePlaceholderOrAddsAnEntry) {
  App app = newApp("guest", dataDir_);
  app.turn = inputtest::streamingTurn(2);
  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant});
  // Marks the empty assistant entry as the reply being received, so the first error is written
  // into it. That error also ends the turn, and the second, finding no such entry, is added as a
  // new one.
  app.liveReply = 0;
  app.Update(ErrMsg{"boom"});
  ASSERT_EQ(app.msgs.size(), 1u);
  EXPECT_EQ(app.msgs[0].text, "error: boom");
  EXPECT_FALSE(app.turn.busy());
  EXPECT_EQ(app.turn.steps(), 0);

  app.Update(ErrMsg{"again"});
  ASSERT_EQ(app.msgs.size(), 2u);
  EXPECT_EQ(app.msgs[1].text, "error: again");
  EXPECT_EQ(app.msgs[1].kind, MsgKind::assistant);
}

TEST_F(AppTest, DeltasAppendToTheStreamingReplyOnly) {
  App app = newApp("guest", dataDir_);
  // With no reply under way a delta is dropped, both here with an empty transcript and below,
  // where the last entry is the user's and must not grow.
  app.Update(StreamDelta{"lost"});
  EXPECT_TRUE(app.msgs.empty());

  app.msgs.push_back(ChatMsg{.kind = MsgKind::user, .text = "hi"});
  app.Update(StreamDelta{"lost"});
  ASSERT_EQ(app.msgs.size(), 1u);
  EXPECT_EQ(app.msgs[0].text, "hi");

  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant});
  // From here on deltas have an entry to go to, and each one also raises the meter's count of
  // streamed tokens.
  app.liveReply = 1;
  app.Update(StreamDelta{"Hello"});
  app.Update(StreamDelta{", world"});
  EXPECT_EQ(app.msgs.back().text, "Hello, world");
  EXPECT_GT(app.meter.streamed, 0);
}

TEST_F(AppTest, OnlyTheFirstTitleCounts) {
  App app = newApp("guest", dataDir_);
  app.Update(SessTitleMsg{"First"});
  app.Update(SessTitleMsg{"Second"});
  EXPECT_EQ(app.session.title, "First");
}

// A model whose clock the test moves by hand, on the chat screen with the
// day's budget used up at 23:59.
struct LateSession {
  // Shared between this struct and the clock function given to the app, so moving the time here is
  // seen by the app at its next look at the clock.
  std::shared_ptr<std::chrono::system_clock::time_point> now =
      std::make_shared<std::chrono::system_clock::time_point>(localTime(2026, 3, 9, 23, 59));
  App app;

  explicit LateSession(const std::string& dataDir) {
    app = newApp("guest", dataDir, [now = now] { return *now; });
    app.screen = Screen::chat;
    // Charging the whole budget starts the countdown and the flash. Ticks are sent until both are
    // over, so tests begin with a settled meter that shows 0.
    deductTokens(app, dailyBudget);
    while (app.meter.animating || app.meter.flashTicks > 0) app.Update(TickMsg{});
  }
  void afterMidnight() { *now = localTime(2026, 3, 10, 0, 1); }
  // Types the line one byte per key message, so it suits ASCII only, and returns what Enter led
  // to: a command when the line went out, none when it was held back.
  Cmd send(const std::string& line) {
    for (char ch : line) app.Update(tea::KeyMsg{.type = tea::keyRunes, .runes = std::string(1, ch)});
    return savetest::update(app, tea::KeyMsg{.type = "enter"});
  }
};

TEST_F(AppTest, ALineSentAfterMidnightGoesOutThoughYesterdaysBudgetIsUsedUp) {
  LateSession s(dataDir_);
  // Nothing is sent, and the limit note is the only entry: the refused line itself does not enter
  // the transcript.
  EXPECT_FALSE(s.send("late"));
  ASSERT_EQ(s.app.msgs.size(), 1u);
  EXPECT_EQ(s.app.msgs[0].text, limitNote());

  s.afterMidnight();
  // No tick comes between the change of date and this line, so sending has to notice the new day
  // by itself before it looks at the budget.
  EXPECT_TRUE(s.send("early"));
  EXPECT_EQ(s.app.history.back(), (HistRec{"user", "early"}));
  EXPECT_EQ(s.app.meter.day, "2026-03-10");
  EXPECT_EQ(s.app.meter.used, 0);
  EXPECT_TRUE(s.app.turn.busy());
}

TEST_F(AppTest, TheMeterShowsTheNewDaysBudgetFromMidnightOn) {
  LateSession s(dataDir_);
  EXPECT_EQ(s.app.meter.display, 0);
  s.app.Update(TickMsg{});
  EXPECT_EQ(s.app.meter.display, 0) << "still the same day";

  // The first tick after midnight puts the full budget on show at once, with no animation and no
  // flash, since nothing was charged.
  s.afterMidnight();
  s.app.Update(TickMsg{});
  EXPECT_EQ(s.app.meter.day, "2026-03-10");
  EXPECT_EQ(s.app.meter.display, dailyBudget);
  EXPECT_EQ(s.app.meter.target, dailyBudget);
  EXPECT_EQ(tokRemaining(s.app), dailyBudget);
  EXPECT_FALSE(s.app.meter.animating);
  EXPECT_EQ(s.app.meter.flashTicks, 0);
}

TEST_F(AppTest, AReplyWithoutTextIsNotedAndNotRecorded) {
  struct Case {
    const char* name;
    std::string text;
    int64_t toks;
  };
  // The last case has no text but a count of 7: the note still replaces the reply, and the 7
  // tokens are charged all the same.
  const Case cases[] = {{"nothing at all", "", 0}, {"white space only", " \n\t", 0}, {"counted, no text", "", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = newApp("guest", dataDir_);
    app.screen = Screen::chat;
    app.history.push_back(HistRec{"user", "hi"});
    app.msgs.push_back(ChatMsg{.kind = MsgKind::user, .text = "hi"});
    app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = c.text});
    app.liveReply = 1;
    app.turn.send();
    EXPECT_FALSE(savetest::update(app, StreamDone{c.toks}));
    ASSERT_EQ(app.msgs.size(), 2u);
    EXPECT_EQ(app.msgs[1].text, "_the service sent an empty reply._");
    // The last record is still the user's, so neither the empty reply nor the note about it is
    // sent to the model later as something it said.
    EXPECT_EQ(app.history.back(), (HistRec{"user", "hi"}));
    EXPECT_FALSE(app.turn.busy());
    EXPECT_EQ(app.meter.used, c.toks) << "spent tokens are still charged";
  }
}

// A reply is charged at most one token per byte of what came of it when it
// did not come whole, and never more than a day's budget without a note
// that says so.
TEST_F(AppTest, AReplyChargeIsBoundedByItsTextAndTheDay) {
  struct Case {
    const char* name;
    size_t bytes;     // of the reply's text
    int64_t toks;     // the service's count; 0 for none
    bool cut;         // cut at the size limit
    bool broken;      // broke off
    int64_t budget;   // the day's; 0 for none
    int64_t charged;  // what the reply and the day are charged
    int64_t counted;  // what the note says it came to; 0 for no note
  };
  // Without a count the estimate is one token per four bytes: 200000 bytes come to 50000, which is
  // over the day's 35000, so 35000 is charged and a note says so. A count of 900000 for 100 bytes
  // that were cut or broke off is first held to 100, which is within the day and needs no note. A
  // whole reply keeps its count even above its bytes: 500 for 2. With a budget of 0 the day sets
  // no bound, and the full 50000 is charged.
  const Case cases[] = {
      {"estimate past the day, cut", 200000, 0, true, false, dailyBudget, dailyBudget, 50000},
      {"estimate past the day, whole", 200000, 0, false, false, dailyBudget, dailyBudget, 50000},
      {"count past the day", 40, 40000, false, false, dailyBudget, dailyBudget, 40000},
      {"count past the bytes of a cut reply", 100, 900000, true, false, dailyBudget, 100, 0},
      {"count past the bytes of a broken reply", 100, 900000, false, true, dailyBudget, 100, 0},
      {"count past the bytes of a whole reply", 2, 500, false, false, dailyBudget, 500, 0},
      {"no limit", 200000, 0, true, false, 0, 50000, 0},
      {"within the day", 400, 0, false, false, dailyBudget, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one data folder; without this the tokens charged in one case would count as
    // used in the next.
    std::filesystem::remove(usagePath(dataDir_));
    App app = newApp("guest", dataDir_);
    app.meter.budget = c.budget;
    app.screen = Screen::chat;
    app.history.push_back(HistRec{"user", "hi"});
    app.msgs.push_back(ChatMsg{.kind = MsgKind::user, .text = "hi"});
    app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = std::string(c.bytes, 'a')});
    app.liveReply = 1;
    // The text is put in place without any deltas, so the running estimate they would have built
    // up is set by hand.
    app.meter.streamed = estTokens(app.msgs[1].text);
    app.turn.send();
    StreamDone done{c.toks};
    done.cut = c.cut;
    if (c.broken) done.broken = "connection reset";
    savetest::update(app, done);
    EXPECT_EQ(app.msgs[1].toks, c.charged);
    EXPECT_EQ(app.session.tokens, c.charged);
    EXPECT_EQ(app.meter.used, c.budget > 0 ? std::min(c.charged, c.budget) : c.charged);
    const std::string note =
        fmt::format("_this reply came to {} tokens, more than a day's budget: it was charged {}._",
                    c.counted, c.charged);
    const bool noted = std::any_of(app.msgs.begin(), app.msgs.end(),
                                   [&](const ChatMsg& m) { return m.text == note; });
    EXPECT_EQ(noted, c.counted > 0);
  }
}

// The charge of a reply stopped by the user is bounded the same way.
TEST_F(AppTest, AStoppedReplyPastTheDayIsChargedTheDayWithANote) {
  App app = newApp("guest", dataDir_);
  app.screen = Screen::chat;
  app.history.push_back(HistRec{"user", "hi"});
  app.msgs.push_back(ChatMsg{.kind = MsgKind::user, .text = "hi"});
  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = std::string(200000, 'a')});
  app.liveReply = 1;
  app.meter.streamed = 50000;
  app.turn.send();
  interruptTurn(app);
  EXPECT_EQ(app.msgs[1].toks, dailyBudget);
  EXPECT_EQ(app.meter.used, dailyBudget);
  // The transcript grows by at least two entries: the note about the charge right behind the
  // reply, and the word of the interruption at the very end.
  ASSERT_GE(app.msgs.size(), 4u);
  EXPECT_EQ(app.msgs[2].text,
            "_this reply came to 50000 tokens, more than a day's budget: it was charged 35000._");
  EXPECT_EQ(app.msgs.back().text, "_interrupted._");
}

// Sets how many bytes this process may write to a file; 0 fails every save
// as a full disk would.
void limitFileSize(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is set. The hard one stays unlimited, so a later call can raise the limit
  // again. With SIGXFSZ ignored, a write past the limit fails with "File too large" instead of
  // ending the process.
  const struct rlimit lim {bytes, RLIM_INFINITY};
  ::setrlimit(RLIMIT_FSIZE, &lim);
}

// Runs `body` in a child process and returns what it printed.
std::string inChild(const std::function<std::string()>& body) {
  // A file size limit and an ignored signal would stay with the test process and disturb later
  // tests, so the body runs in a fork. Assertions made there would not reach the parent's results,
  // which is why the body returns text for the parent to compare.
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The text goes back through a pipe, to which the file size limit does not apply, and `_exit`
    // then leaves without running the exit handlers and flushing the buffers copied from the
    // parent.
    const std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads until end of file, which comes only once every write end is closed: the parent's just
  // above, the child's when it exits.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // The child is waited for after the pipe is drained; the other way round, output larger than the
  // pipe holds would block both sides.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST_F(AppTest, AFailedSaveIsToldOncePerKindUntilASaveSucceeds) {
  const std::string got = inChild([this] {
    App app = newApp("guest", dataDir_);
    app.screen = Screen::chat;
    // Plays one whole reply of 5 tokens: an assistant entry, marked as live, a sent turn, and its
    // end.
    auto reply = [&](const std::string& text) {
      app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = text});
      app.liveReply = static_cast<int64_t>(app.msgs.size()) - 1;
      app.turn.send();
      savetest::update(app, StreamDone{5});
    };
    auto key = [&](const std::string& type, const std::string& runes = "") {
      savetest::update(app, tea::KeyMsg{.type = type, .runes = runes});
    };
    // The first reply reports usage.json and the second stays silent, being the same failure.
    // Choosing another effort then reports history, for the typed command, and config.json, for
    // the setting. The third reply saves with the limit lifted, so when the fourth fails,
    // usage.json is reported once more.
    limitFileSize(0);
    reply("one");
    reply("two");
    for (char ch : std::string("/effort")) key(tea::keyRunes, std::string(1, ch));
    key("enter");
    key("down");
    key("enter");
    limitFileSize(RLIM_INFINITY);
    reply("three");
    limitFileSize(0);
    reply("four");
    std::string out;
    for (const auto& m : app.msgs)
      if (m.text.starts_with("error:")) out += m.text + "\n";
    return out + "used " + std::to_string(app.meter.used);
  });
  // Four replies of 5 tokens make "used 20": a charge counts in the running program even when it
  // could not be saved.
  const std::string data = sandbox_.dataDir().string();
  // The command line typed is kept for recall, which is a save of its own.
  EXPECT_EQ(got, "error: could not save `" + data + "/usage.json`: File too large\n" +
                     "error: could not save `" + data + "/history`: File too large\n" +
                     "error: could not save `" + data + "/config.json`: File too large\n" +
                     "error: could not save `" + data + "/usage.json`: File too large\n" + "used 20");
}

// A disk with 40 KB free takes part of each 100 KiB reply's line: each
// failure says a different "only N of M bytes fit", and is still one kind
// of failure of one file, told once.
TEST_F(AppTest, ALineThatPartlyFitsIsToldOnceWhateverItsCounts) {
  const std::string got = inChild([this] {
    App app = newApp("guest", dataDir_);
    app.screen = Screen::chat;
    // The session's file has to exist with its first lines before the limit is set, since the
    // limit is reckoned from its present size.
    keepSession(app);
    addRecord(app, HistRec{"user", "hi"});
    savetest::saveNow(app);
    std::error_code ec;
    const auto size = std::filesystem::file_size(app.session.file, ec);
    if (ec) return std::string("no session file");
    // The limit holds for each file separately, so small files such as usage.json can still be
    // saved and only the session's file fails.
    limitFileSize(size + 40000);
    // Each round's reply is one byte longer and uses another letter, from 102400 bytes of "a" to
    // 102404 of "e", so no two failures give the same counts.
    for (int i = 0; i < 5; ++i) {
      app.msgs.push_back(
          ChatMsg{.kind = MsgKind::assistant, .text = std::string(100 * 1024 + i, 'a' + i)});
      app.liveReply = static_cast<int64_t>(app.msgs.size()) - 1;
      app.turn.send();
      savetest::update(app, StreamDone{5});
    }
    // Keeps each error up to the file's name and drops the reason, where the counts stand. A
    // single line in the result then means the failure was told once.
    std::string out;
    for (const auto& m : app.msgs)
      if (m.text.starts_with("error:")) out += m.text.substr(0, m.text.find("`: ")) + "\n";
    return out;
  });
  EXPECT_TRUE(got.starts_with("error: could not save `" + dataDir_ + "/sessions/")) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got;
  EXPECT_NE(got.find(".jsonl"), std::string::npos) << got;
}

}  // namespace
