#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/app_init.h"
#include "app/steps.h"
#include "saves_fixture.h"
#include "state/budget.h"
#include "state/catalog.h"
#include "state/config.h"
#include "support/collector.h"
#include "support/temp_home.h"
#include "tools/runner.h"
#include "ui/view.h"

namespace {

namespace fs = std::filesystem;

std::string toolBlock(const std::string& json) { return "```tool\n" + json + "\n```\n"; }

class StepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    ASSERT_TRUE(sandbox_.enterWork());
    app_ = newApp("guest", makeDataDir());
    app_.workDir = sandbox_.work().string();
    app_.screen = Screen::chat;
  }

  // A reply has streamed in full; returns what its end starts.
  Cmd finishReply(const std::string& text, int64_t toks = 5) {
    app_.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = text});
    app_.liveReply = static_cast<int64_t>(app_.msgs.size()) - 1;
    app_.turn.send();
    return savetest::update(app_, StreamDone{toks});
  }

  // Runs a step's command and feeds every message it posts into Update,
  // returning the command of its end.
  Cmd runStep(Cmd cmd) {
    EXPECT_EQ(cmd.kind, Cmd::Kind::task);
    if (cmd.kind != Cmd::Kind::task) return {};
    cmd.task(std::stop_token{}, box_.sink());
    for (int i = 0; i < 100; ++i) {
      auto msg = box_.take();
      if (!msg) {
        ADD_FAILURE() << "tool task posted nothing";
        return {};
      }
      Cmd next = app_.Update(*msg);
      if (std::holds_alternative<ToolsDoneMsg>(*msg)) return next;
    }
    ADD_FAILURE() << "no end of step";
    return {};
  }

  testsupport::TempHome sandbox_{"steps"};
  // What the step's task posts, fed into Update in order.
  testsupport::Collector<Msg> box_;
  App app_;
};

TEST_F(StepsTest, AWholeTurnWithOneStepAndAFinalAnswer) {
  std::ofstream(sandbox_.work() / "hello.txt") << "hi there";
  app_.msgs.push_back(ChatMsg{.kind = MsgKind::user, .text = "show hello"});
  app_.history.push_back(HistRec{"user", "show hello"});

  const std::string reply = "Reading it.\n" + toolBlock(R"({"tool":"read","path":"hello.txt"})");
  Cmd end = runStep(finishReply(reply, 12));
  EXPECT_EQ(app_.turn.steps(), 1);
  EXPECT_TRUE(app_.turn.busy());
  EXPECT_TRUE(end) << "the next reply is requested";

  ASSERT_EQ(app_.history.size(), 4u);
  EXPECT_EQ(app_.history[2], (HistRec{"assistant", reply}));
  EXPECT_EQ(app_.history[3], (HistRec{"user", "Tool output:\n$ read hello.txt\nhi there\n"}));
  ASSERT_EQ(app_.msgs.size(), 4u);
  EXPECT_EQ(app_.msgs[1].toks, 12);
  EXPECT_EQ(app_.msgs[2].kind, MsgKind::tool);
  EXPECT_EQ(app_.msgs[2].tool, "read");
  EXPECT_EQ(app_.msgs[2].text, "read hello.txt");
  EXPECT_TRUE(app_.msgs[2].ok);
  EXPECT_EQ(app_.msgs[3].kind, MsgKind::assistant);
  EXPECT_EQ(app_.msgs[3].text, "");

  app_.msgs.pop_back();  // the final answer streams into a fresh entry
  // A frame showing the tool's card is drawn and reported meanwhile.
  ui::ScreenView view;
  view.frame(app_);
  app_.Update(view.shown(app_));
  EXPECT_FALSE(finishReply("It says hi there."));
  EXPECT_FALSE(app_.turn.busy());
  EXPECT_EQ(app_.turn.steps(), 0);
  EXPECT_EQ(app_.selCard, 0) << "the first card is selected when the turn ends";
  EXPECT_EQ(app_.meter.used, 17);
}

TEST_F(StepsTest, IdenticalBlocksInOneReplyRunOnce) {
  const std::string block = toolBlock(R"({"tool":"bash","cmd":"echo once"})");
  runStep(finishReply(block + block));
  int tools = 0;
  for (const auto& m : app_.msgs) tools += m.kind == MsgKind::tool;
  EXPECT_EQ(tools, 1);
  EXPECT_EQ(app_.history.back().content, "Tool output:\n$ echo once\nonce\n\n");
}

TEST_F(StepsTest, RepeatsOfThePreviousStepAreDropped) {
  const std::string a = toolBlock(R"({"tool":"bash","cmd":"echo a"})");
  const std::string b = toolBlock(R"({"tool":"bash","cmd":"echo b"})");
  runStep(finishReply(a));

  // The same call again: nothing new, the turn ends with a note.
  app_.msgs.pop_back();
  EXPECT_FALSE(finishReply(a));
  EXPECT_EQ(app_.msgs.back().text, "_(already ran that — nothing new to do)_");
  EXPECT_FALSE(app_.turn.busy());
  EXPECT_EQ(app_.turn.steps(), 0);

  // One repeated and one new call: only the new one runs, without a note.
  // A new turn first runs a again, so that it is the previous step.
  app_.turn.send();
  runStep(finishReply(a));
  app_.msgs.pop_back();
  Cmd step = finishReply(a + b);
  ASSERT_TRUE(step);
  runStep(std::move(step));
  EXPECT_EQ(app_.msgs[app_.msgs.size() - 2].text, "echo b");

  // Two steps back is not a repeat.
  app_.msgs.pop_back();
  EXPECT_TRUE(finishReply(a));
}

TEST_F(StepsTest, TheStepLimitOfTheEffortEndsTheTurn) {
  struct Case {
    int effort;
    const char* name;
    int limit;
  };
  const Case cases[] = {{0, "low", 8}, {1, "medium", 18}, {2, "high", 32}, {3, "max", 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.chosen.effort = c.effort;
    app_.turn.send();
    for (int i = 0; i < c.limit; ++i) {
      Cmd step = finishReply(toolBlock(R"({"tool":"bash","cmd":"echo )" + std::to_string(i) + "\"}"));
      ASSERT_TRUE(step) << "step " << i;
      runStep(std::move(step));
      app_.msgs.pop_back();
    }
    EXPECT_EQ(app_.turn.steps(), c.limit);
    EXPECT_FALSE(finishReply(toolBlock(R"({"tool":"bash","cmd":"echo over"})")));
    EXPECT_EQ(app_.msgs.back().text, std::string("_(reached the tool-step limit for **") + c.name +
                                         "** effort — raise it with /effort)_");
    EXPECT_FALSE(app_.turn.busy());
    EXPECT_EQ(app_.turn.steps(), 0);
  }
}

TEST_F(StepsTest, ADestructiveStepWaitsForAnAnswer) {
  const std::string reply = toolBlock(R"({"tool":"bash","cmd":"echo safe"})") +
                            toolBlock(R"({"tool":"bash","cmd":"rm -rf build"})");
  EXPECT_EQ(finishReply(reply).kind, Cmd::Kind::none);
  ASSERT_TRUE(app_.turn.confirm());
  EXPECT_EQ(app_.turn.confirm()->shown, "rm -rf build");
  ASSERT_EQ(app_.turn.confirm()->calls.size(), 2u);
  EXPECT_EQ(app_.turn.confirm()->calls[0].Cmd, "echo safe");
  EXPECT_FALSE(app_.turn.busy());
  EXPECT_EQ(app_.turn.steps(), 0);
  EXPECT_TRUE(app_.turn.lastStepSigs().empty());
}

// With edits asking, "a" on an edit of one path stops the asking for that
// path only; a destructive command asks again, even one that was in the
// step answered "a".
TEST_F(StepsTest, AlwaysCoversTheSamePathButNeverADestructiveCommand) {
  app_.approval = Approval::edits;
  const fs::path p = sandbox_.work() / "p.txt";
  const fs::path q = sandbox_.work() / "q.txt";
  std::ofstream(p) << "one\n";
  std::ofstream(q) << "one\n";
  fs::create_directory(sandbox_.work() / "victim");
  const auto edit = [](const std::string& path, const std::string& from, const std::string& to) {
    return toolBlock(
        nlohmann::json({{"tool", "edit"}, {"path", path}, {"old", from}, {"new", to}}).dump());
  };
  const std::string rm = toolBlock(R"({"tool":"bash","cmd":"rm -rf victim"})");
  // A frame shows the box, as the screen would draw it; then the key.
  const auto answer = [&](const std::string& k) {
    ui::ScreenView view;
    view.frame(app_);
    app_.Update(view.shown(app_));
    return app_.Update(tea::KeyMsg{.type = tea::keyRunes, .runes = k});
  };

  EXPECT_EQ(finishReply(edit("p.txt", "one", "two") + rm).kind, Cmd::Kind::none);
  ASSERT_TRUE(app_.turn.confirm());
  EXPECT_EQ(app_.turn.confirm()->shown, "edit p.txt");
  runStep(answer("a"));
  EXPECT_EQ(testsupport::readFile(p), "two\n");
  EXPECT_FALSE(fs::exists(sandbox_.work() / "victim"));

  // The same path again: runs unasked.
  app_.msgs.pop_back();
  runStep(finishReply(edit("p.txt", "two", "three")));
  EXPECT_FALSE(app_.turn.confirm());
  EXPECT_EQ(testsupport::readFile(p), "three\n");

  // Another path asks.
  app_.msgs.pop_back();
  EXPECT_EQ(finishReply(edit("q.txt", "one", "two")).kind, Cmd::Kind::none);
  ASSERT_TRUE(app_.turn.confirm());
  EXPECT_EQ(app_.turn.confirm()->shown, "edit q.txt");
  EXPECT_FALSE(answer("n"));
  EXPECT_EQ(testsupport::readFile(q), "one\n");

  // The destructive command asks again, beside an edit of the covered path.
  fs::create_directory(sandbox_.work() / "victim");
  EXPECT_EQ(finishReply(edit("p.txt", "three", "four") + rm).kind, Cmd::Kind::none);
  ASSERT_TRUE(app_.turn.confirm());
  EXPECT_EQ(app_.turn.confirm()->shown, "rm -rf victim");
  EXPECT_FALSE(answer("n"));
  EXPECT_TRUE(fs::exists(sandbox_.work() / "victim"));
  EXPECT_EQ(testsupport::readFile(p), "three\n");
}

TEST_F(StepsTest, TheReplyEndingAfterTheTranscriptWasClearedChargesNothing) {
  // Three steps ran before the transcript was cleared.
  app_.turn.send();
  for (int i = 0; i < 3; ++i) {
    app_.turn.step({});
    app_.turn.followUp();
  }
  app_.meter.streamed = 40;
  EXPECT_FALSE(savetest::update(app_, StreamDone{99}));
  EXPECT_FALSE(app_.turn.busy());
  EXPECT_EQ(app_.turn.steps(), 0);
  EXPECT_EQ(app_.meter.used, 0);
  EXPECT_EQ(app_.history.size(), 1u);
}

TEST_F(StepsTest, ZeroTokensChargeTheRunningEstimate) {
  app_.meter.streamed = 21;
  finishReply("done", 0);
  EXPECT_EQ(app_.msgs.back().toks, 21);
  EXPECT_EQ(app_.meter.used, 21);
}

TEST_F(StepsTest, AStepThatUsesUpTheBudgetKeepsItsOutputAndAsksNoMore) {
  app_.msgs.push_back(ChatMsg{.kind = MsgKind::user, .text = "go"});
  app_.history.push_back(HistRec{"user", "go"});
  Cmd step = finishReply(toolBlock(R"({"tool":"bash","cmd":"echo spent"})"), dailyBudget);
  ASSERT_TRUE(step);
  EXPECT_FALSE(runStep(std::move(step))) << "no follow-up request";
  EXPECT_EQ(app_.history.back(), (HistRec{"user", "Tool output:\n$ echo spent\nspent\n\n"}));
  EXPECT_EQ(app_.msgs.back().text, limitNote());
  EXPECT_EQ(app_.msgs[app_.msgs.size() - 2].kind, MsgKind::tool);
  EXPECT_FALSE(app_.turn.busy());
  EXPECT_EQ(app_.turn.steps(), 0);
}

TEST(StepOutput, CappedAtSixThousandBytes) {
  EXPECT_EQ(capStepOutput(std::string(6000, 'x')), std::string(6000, 'x'));
  EXPECT_EQ(capStepOutput(std::string(6001, 'x')), std::string(6000, 'x') + "\n…[truncated]");
}

// A diff of up to 20 lines is shown open; a longer one waits to be opened.
TEST(ToolResultCard, AShortDiffOpensByItself) {
  App app;
  onToolResult(app, ToolResultMsg{.tool = "edit", .cmd = "edit a", .out = "edited a (+1 -1)",
                                  .ok = true, .diff = "@@ -1 +1 @@\n-a\n+b\n"});
  std::string longDiff = "@@ -1,20 +1,20 @@\n";
  for (int i = 0; i < 20; ++i) longDiff += "-x\n";
  onToolResult(app, ToolResultMsg{.tool = "write", .cmd = "write b", .out = "wrote", .ok = true,
                                  .diff = longDiff});
  onToolResult(app, ToolResultMsg{.tool = "bash", .cmd = "ls", .out = "a\n", .ok = true});
  EXPECT_EQ(app.expanded, (std::map<std::string, bool>{{"tool:0", true}}));
  EXPECT_EQ(app.msgs[0].diff, "@@ -1 +1 @@\n-a\n+b\n");
}

TEST(Signature, JoinsToolSummaryCommandAndContent) {
  const ToolCall call{"write", "", "", "a.txt", "body"};
  EXPECT_EQ(sigOf(call), std::string("write\0write a.txt\0\0body", 23));
  EXPECT_NE(sigOf(ToolCall{"bash", "ls", "", "", ""}), sigOf(ToolCall{"sh", "ls", "", "", ""}));
  // Reads of two ranges, and two edits of one file, are different actions.
  EXPECT_NE(sigOf(ToolCall{.Tool = "read", .Path = "a", .Offset = 1}),
            sigOf(ToolCall{.Tool = "read", .Path = "a", .Offset = 97}));
  EXPECT_NE(sigOf(ToolCall{.Tool = "edit", .Path = "a", .Old = "x", .New = "y"}),
            sigOf(ToolCall{.Tool = "edit", .Path = "a", .Old = "x", .New = "z"}));
  EXPECT_NE(sigOf(ToolCall{.Tool = "edit", .Path = "a", .Old = "x", .New = "y"}),
            sigOf(ToolCall{.Tool = "edit", .Path = "a", .Old = "x", .New = "y", .All = true}));
}

}  // namespace
