// Any compatible service, any project: another service's keys, the budget
// as a setting, the service's own models, reasoning deltas, the project's
// AGENTS.md files and compaction, the whole program against the stand-in.
#include <algorithm>

#include "e2e_harness.h"
#include "support/pipe_process.h"

namespace e2e {
namespace {

// The count goes out with the reply as its token usage: the budget test passes 50 and finds 40000
// grow to 40050.
standin::Reply turnText(const std::vector<std::string>& fragments, int64_t toks = 5) {
  return std::move(standin::textStream(fragments, toks).forTurn());
}

// A session on screen asks for a title besides its first turn, so those tests queue this too. The
// -p runs here make a single request and need none.
standin::Reply chatReplyForTitle() { return std::move(standin::chatReply("A Title").forTitle()); }

// A stream of raw event payloads, for a turn.
standin::Reply turnEvents(const std::vector<std::string>& payloads) {
  std::vector<std::string> pieces;
  for (const auto& p : payloads) pieces.push_back(standin::sseEvent(p));
  // The end mark is added here, so callers pass only the payloads that come before it.
  pieces.push_back(standin::sseEvent("[DONE]"));
  return std::move(standin::eventStream(pieces).forTurn());
}

// The nested braces make choices an array of one object: for "x" the result is
// {"choices":[{"delta":{"reasoning_content":"x"}}]}.
std::string reasoningPayload(const std::string& text) {
  return nlohmann::json{{"choices", {{{"delta", {{"reasoning_content", text}}}}}}}.dump();
}

// Searches the serialized JSON, so a match in a message of whatever role counts. Quotes, line
// breaks and control characters are escaped there; search for plain words only.
bool mentions(const nlohmann::json& messages, const std::string& text) {
  return messages.dump().find(text) != std::string::npos;
}

class AnyService : public Session {
 protected:
  struct Outcome {
    // Stays -1 unless the program exited by itself, so a run that failed to start or timed out
    // cannot pass for status 0.
    int code = -1;
    std::string out, err;
  };

  // velmar -p `request` with `env` set on top, in `cwd` (the working folder
  // when empty).
  Outcome print(const std::string& request, const std::map<std::string, std::string>& env = {},
                const fs::path& cwd = {}) {
    auto o = options(80, 24);
    o.argv = {velmarPath, "-p", request};
    for (const auto& [k, v] : env) o.env[k] = v;
    if (!cwd.empty()) o.cwd = cwd.string();
    testsupport::PipeProcess run;
    // start returns an error when it fails and nothing when it works. ASSERT macros need a void
    // function, hence ADD_FAILURE and a return by hand.
    if (auto err = run.start(o); err) {
      ADD_FAILURE() << *err;
      return {};
    }
    const auto st = run.waitExit(20s);
    EXPECT_TRUE(st.has_value()) << "the run did not end: " << run.err();
    return {st && st->exited ? st->code : -1, run.out(), run.err()};
  }

  // The compaction dividers on screen.
  size_t dividers() const {
    // Counts what is visible now: a divider that has scrolled off the screen is not found.
    const std::string text = screen->text();
    size_t n = 0;
    for (size_t at = text.find("conversation compacted"); at != std::string::npos;
         at = text.find("conversation compacted", at + 1))
      ++n;
    return n;
  }

  // One entry for each turn request, oldest first; title and model list requests are left out. The
  // result is a copy, so call again after new requests.
  std::vector<nlohmann::json> turnMessages() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : turnRequests()) out.push_back(r.json()["messages"]);
    return out;
  }
};

TEST_F(AnyService, ItsKeyIsAcceptedSentAndShownMasked) {
  // The reply repeats the key, which gives the masking of the output something to act on.
  service.push(turnText({"your key is sk-test-000, keep it safe"}));
  const Outcome r = print("what is my key?", {{"VELMAR_API_KEY", "sk-test-000"}});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer sk-test-000");
  EXPECT_EQ(r.out.find("sk-test-000"), std::string::npos) << r.out;
  // The three escaped bytes are the UTF-8 ellipsis that stands in for the whole key.
  EXPECT_NE(r.out.find("your key is \xe2\x80\xa6, keep it safe"), std::string::npos) << r.out;

  // A server that wants no key: the sign-in stored none, and no header goes.
  saveKey("");
  service.push(turnText({"hello"}));
  // No key is set in the environment this time, so only the empty stored one applies.
  const Outcome none = print("hi");
  EXPECT_EQ(none.code, 0) << none.err;
  ASSERT_EQ(service.requests().size(), 2u);
  EXPECT_FALSE(service.requests()[1].header("Authorization").has_value());
}

TEST_F(AnyService, TheSignInTakesItsKeyAndNamesItsHost) {
  start();
  ASSERT_TRUE(waitText("api key  >")) << screenText();
  EXPECT_TRUE(screen->contains("Paste your API key for 127.0.0.1:" + std::to_string(service.port())))
      << screenText();
  // A refused entry leaves the prompt open, so the next line can be sent without a restart.
  send("sk test");
  ASSERT_TRUE(waitText("that is not a key")) << screenText();
  send("sk-test-000");
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  EXPECT_EQ(dataJson("config.json")["auth"]["key"], "sk-test-000");
  // This looks through everything written to the terminal, so a key shown briefly and then painted
  // over would still be found.
  EXPECT_EQ(proc.output().find("sk-test-000"), std::string::npos) << "the key was echoed";
  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(AnyService, TheBudgetIsASettingAndItsNoteSaysHowToLiftIt) {
  // Called before each run, because the first run raises the stored count. The day must be today's
  // for the count to apply.
  const auto usedToday = [&] {
    ASSERT_TRUE(testsupport::writeFile(dataFile("usage.json"),
                                       R"({"day":")" + today() + R"(","used":40000})", 0600));
  };
  // The second argument is spliced into config.json as raw JSON, which is why it begins with a
  // comma.
  saveKey(validKey, R"(,"budget":0)");
  usedToday();
  service.push(turnText({"still here"}, 50));
  const Outcome lifted = print("go on");
  EXPECT_EQ(lifted.code, 0) << lifted.err;
  EXPECT_NE(lifted.out.find("still here"), std::string::npos);
  EXPECT_EQ(dataJson("usage.json").value("used", 0), 40050) << "no limit caps the count";

  // Writes the config again without the budget, so the default limit is back and 40000 used tokens
  // reach it.
  saveKey();
  usedToday();
  const Outcome held = print("go on");
  EXPECT_EQ(held.code, 3) << held.err;
  EXPECT_NE(held.err.find("daily token limit reached"), std::string::npos) << held.err;
  EXPECT_NE(held.err.find("\"budget\": 0"), std::string::npos) << held.err;
  // The one request is that of the first run.
  EXPECT_EQ(service.requests().size(), 1u) << "the limit holds: no request";
}

TEST_F(AnyService, TheModelPickerOffersTheServicesModels) {
  // Queued before the start, since the program fetches the list without being asked.
  service.push(standin::modelList({"alpha", "beta"}, {{"context_length", 8192}}));
  startSignedIn();
  // The saved file shows that the list has arrived; opening the picker sooner could race with the
  // fetch.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(dataFile("models.json")); }));
  send("/model");
  ASSERT_TRUE(waitText("Select model")) << screenText();
  EXPECT_TRUE(screen->contains("alpha")) << screenText();
  EXPECT_TRUE(screen->contains("beta")) << screenText();
  EXPECT_FALSE(screen->contains("velmar-x")) << screenText();
  // Opening the picker did not fetch the list again.
  EXPECT_EQ(service.modelRequests().size(), 1u);
  type(key::esc);
  ASSERT_TRUE(waitGone("Select model")) << screenText();
  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(AnyService, ReasoningIsAThinkingCardAndNeverSentBack) {
  service.push(chatReplyForTitle());
  service.push(turnEvents({reasoningPayload("a secret plan"), reasoningPayload(" in two parts"),
                           standin::deltaPayload("The answer is 42.")}));
  service.push(turnText({"SECOND REPLY"}));
  startSignedIn();
  send("first");
  ASSERT_TRUE(waitText("The answer is 42.")) << screenText();
  EXPECT_TRUE(screen->contains("thinking")) << screenText();
  send("second");
  ASSERT_TRUE(waitText("SECOND REPLY")) << screenText();
  const auto sent = turnMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(mentions(sent[1], "secret plan")) << sent[1].dump();
  EXPECT_TRUE(mentions(sent[1], "The answer is 42.")) << sent[1].dump();
  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(AnyService, AReplyOfReasoningAloneIsToldEmpty) {
  saveKey();
  // No text delta is queued: the run still ends with status 0, and the notice goes to standard
  // error.
  service.push(turnEvents({reasoningPayload("thinking only")}));
  const Outcome r = print("hi");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("the service sent an empty reply"), std::string::npos) << r.err;
}

TEST_F(AnyService, AgentsFilesReachTheModelOutermostFirst) {
  saveKey();
  // The run starts in pkg, below the folder with .git, so one file lies in the working folder and
  // the other above it.
  fs::create_directories(work / ".git");
  fs::create_directories(work / "pkg");
  // Holds a clear-screen sequence and the stored key; neither may reach the service.
  ASSERT_TRUE(testsupport::writeFile(work / "AGENTS.md", "ROOT RULES \x1b[2J " + validKey, 0600));
  ASSERT_TRUE(testsupport::writeFile(work / "pkg" / "AGENTS.md", "PACKAGE RULES", 0600));
  service.push(turnText({"done"}));
  const Outcome r = print("hi", {}, work / "pkg");
  EXPECT_EQ(r.code, 0) << r.err;
  const auto sent = turnMessages();
  ASSERT_EQ(sent.size(), 1u);
  // System prompt, project notes and the user's line; fatal, because the checks below index all
  // three.
  ASSERT_GE(sent[0].size(), 3u);
  EXPECT_EQ(sent[0][0]["role"], "system");
  EXPECT_EQ(sent[0][1]["role"], "system");
  const std::string notes = sent[0][1]["content"];
  const size_t root = notes.find("ROOT RULES"), pkg = notes.find("PACKAGE RULES");
  ASSERT_NE(root, std::string::npos) << notes;
  ASSERT_NE(pkg, std::string::npos) << notes;
  EXPECT_LT(root, pkg);
  EXPECT_NE(notes.find((work / "pkg" / "AGENTS.md").string()), std::string::npos) << notes;
  EXPECT_EQ(notes.find(validKey), std::string::npos) << "the key was sent";
  EXPECT_EQ(notes.find('\x1b'), std::string::npos) << "an escape was sent";
  EXPECT_EQ(sent[0][2]["content"], "hi");
}

// The service refuses the second line as too long: the conversation is
// compacted once and sent again; /compact shrinks the next request; the
// screen keeps the whole transcript.
TEST_F(AnyService, ARefusedConversationIsCompactedAndSentAgain) {
  service.push(chatReplyForTitle());
  service.push(turnText({"FIRST ANSWER"}));
  service.push(std::move(
      standin::whole(400, R"({"error":{"message":"This model's maximum context length is 8192 tokens","code":"context_length_exceeded"}})")
          .forTurn()));
  // The summary is asked for with a turn request too, so its reply takes its place between the
  // refusal and the retried answer.
  service.push(turnText({"SUMMARY ONE"}));
  service.push(turnText({"SECOND ANSWER"}));
  // The taller screen leaves room for the transcript and both dividers, which dividers() can count
  // only while visible.
  startSignedIn(100, 40);
  send("first line");
  ASSERT_TRUE(waitText("FIRST ANSWER")) << screenText();
  send("second line");
  ASSERT_TRUE(waitText("SECOND ANSWER")) << screenText();
  EXPECT_TRUE(screen->contains("conversation compacted")) << screenText();
  EXPECT_TRUE(screen->contains("FIRST ANSWER")) << "the transcript keeps everything";
  auto sent = turnMessages();
  // The first line, the refused second line, the summary request and the retry.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_TRUE(mentions(sent[2].back(), "Write a summary")) << sent[2].dump();
  const nlohmann::json retry = sent[3];
  // The system prompt, the summary and the refused line, with the first exchange folded into the
  // summary.
  ASSERT_EQ(retry.size(), 3u) << retry.dump();
  EXPECT_TRUE(mentions(retry[1], "SUMMARY ONE")) << retry.dump();
  EXPECT_EQ(retry[2]["content"], "second line");
  EXPECT_FALSE(mentions(retry, "FIRST ANSWER")) << retry.dump();

  service.push(turnText({"SUMMARY TWO"}));
  service.push(turnText({"THIRD ANSWER"}));
  send("/compact the file names");
  ASSERT_TRUE(waitUntil([&] { return turnMessages().size() == 5; })) << screenText();
  EXPECT_TRUE(mentions(turnMessages()[4].back(), "the file names"));
  // Waiting for the divider's text would succeed at once on the first one, so the count is what
  // shows that the second compaction is done.
  ASSERT_TRUE(waitUntil([&] { return dividers() == 2; })) << screenText();
  send("third line");
  ASSERT_TRUE(waitText("THIRD ANSWER")) << screenText();
  sent = turnMessages();
  ASSERT_EQ(sent.size(), 6u);
  // A reference into sent: it must not be used once sent is assigned again below.
  const nlohmann::json& after = sent[5];
  // The system prompt, the summary, the last exchange and the new line.
  ASSERT_EQ(after.size(), 5u) << after.dump();
  EXPECT_TRUE(mentions(after[1], "SUMMARY TWO")) << after.dump();
  EXPECT_FALSE(mentions(after, "SUMMARY ONE")) << after.dump();
  EXPECT_EQ(after[2]["content"], "second line");
  EXPECT_EQ(after.back()["content"], "third line");
  type(key::ctrlC);
  expectExitAndRestored();

  // The session file holds the compaction: the resumed session sends the
  // compacted history.
  service.push(turnText({"FOURTH ANSWER"}));
  // print() has no way to add --resume, so the run is spelled out here, in the same working folder
  // as the session.
  const Outcome resumed = [&] {
    auto o = options(80, 24);
    o.argv = {velmarPath, "-p", "fourth line", "--resume"};
    testsupport::PipeProcess run;
    EXPECT_FALSE(run.start(o).has_value());
    const auto st = run.waitExit(20s);
    return Outcome{st && st->exited ? st->code : -1, run.out(), run.err()};
  }();
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  sent = turnMessages();
  // Six turn requests from the session on screen and one from the resumed run.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_TRUE(mentions(sent[6][1], "SUMMARY TWO")) << sent[6].dump();
  EXPECT_FALSE(mentions(sent[6], "FIRST ANSWER")) << sent[6].dump();
}

}  // namespace
}  // namespace e2e
