// velmar -p: one request as a whole turn without the interface, the real
// program on plain pipes against the stand-in service. The reply streams to
// standard output, tool runs are lines on standard error, a step that needs
// confirmation is skipped (or run with --yes), and the exit status tells a
// script how the turn ended.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "e2e_harness.h"
#include "state/redact.h"
#include "support/pipe_process.h"

namespace e2e {
namespace {

using standin::Reply;

// A reply that asks for the tool calls given as JSON objects.
Reply toolReply(const std::string& words, const std::vector<std::string>& calls,
                int64_t toks = 7) {
  std::string text = words + "\n";
  for (const auto& c : calls) text += "```tool\n" + c + "\n```\n";
  return std::move(standin::textStream({text}, toks).forTurn());
}

// Ended: no such process, or one that has exited and waits to be collected.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
         stat[close + 2] == 'X';
}

class Headless : public Session {
 protected:
  struct Outcome {
    std::optional<testsupport::ExitStatus> status;
    std::string out, err;
    int code() const { return status && status->exited ? status->code : -1; }
  };

  testsupport::PtyOptions withArgs(const std::vector<std::string>& args) const {
    auto o = options(80, 24);
    o.argv = {velmarPath};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return o;
  }

  void begin(const std::vector<std::string>& args, const std::string& input = "") {
    run = std::make_unique<testsupport::PipeProcess>();
    auto err = run->start(withArgs(args), input);
    ASSERT_FALSE(err.has_value()) << *err;
  }

  Outcome finish() {
    Outcome r;
    r.status = run->waitExit(20s);
    EXPECT_TRUE(r.status.has_value()) << "the run did not end; stderr:\n" << run->err();
    r.out = run->out();
    r.err = run->err();
    return r;
  }

  Outcome runWith(const std::vector<std::string>& args, const std::string& input = "") {
    begin(args, input);
    return finish();
  }

  // Waits (bounded) until `pred` holds, reading the run's output meanwhile.
  bool waitFor(const std::function<bool()>& pred) {
    return testsupport::waitUntil(pred, 10s, [&](std::chrono::milliseconds slice) { run->pump(slice); });
  }

  // The messages of the n-th request the stand-in received.
  nlohmann::json messages(size_t n) const {
    const auto reqs = service.requests();
    return n < reqs.size() ? reqs[n].json()["messages"] : nlohmann::json();
  }

  void TearDown() override {
    if (run) run->kill();
    Session::TearDown();
  }

  std::unique_ptr<testsupport::PipeProcess> run;
};

TEST_F(Headless, TheReplyStreamsToStandardOutputAndNothingElseIsAsked) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"request in the option", {"-p", "say hello"}, ""},
      {"request from standard input", {"--print", "-"}, "  say hello\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    saveKey();
    const size_t before = service.requests().size();
    service.push(standin::textStream({"Hello", ", **world**.\n", "Bye."}, 12).forTurn());
    const Outcome r = runWith(c.args, c.input);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "Hello, **world**.\nBye.\n");
    EXPECT_EQ(r.err, "");
    // One turn request and no title request.
    ASSERT_EQ(service.requests().size(), before + 1);
    EXPECT_FALSE(service.requests().back().isTitle());
    const auto sent = messages(before);
    ASSERT_EQ(sent.size(), 2u) << sent.dump();
    EXPECT_EQ(sent[1]["content"], "say hello");
    EXPECT_EQ(dataJson("usage.json")["used"], 12);
  }
}

TEST_F(Headless, AWriteCallRunsAndItsOutputGoesBackToTheModel) {
  saveKey();
  service.push(toolReply("Writing it.", {R"({"tool":"write","path":"notes.txt","content":"hi\n"})"}));
  service.push(standin::textStream({"Done."}, 2).forTurn());
  const Outcome r = runWith({"-p", "write a note"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(readFile(work / "notes.txt"), "hi\n");
  EXPECT_EQ(r.err, "$ write notes.txt  [ok]\n");
  EXPECT_EQ(r.out,
            "Writing it.\n```tool\n"
            R"({"tool":"write","path":"notes.txt","content":"hi\n"})"
            "\n```\nDone.\n");
  const auto sent = messages(1);
  ASSERT_EQ(sent.size(), 4u) << sent.dump();
  EXPECT_EQ(sent[3]["content"], "Tool output:\n$ write notes.txt\nwrote 3 bytes to notes.txt (+1 -0)\n");
  const auto audit = auditRecords();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["tool"], "write");
  EXPECT_EQ(audit[0]["arg"], "notes.txt");
}

// The model asks for a destructive command beside a harmless one; without
// --yes neither runs and the model is told, with --yes both run as if
// answered yes.
TEST_F(Headless, AStepThatNeedsConfirmationIsSkippedUnlessYes) {
  struct Case {
    const char* name;
    bool yes;
    bool removed;
    std::string err;
    std::string toolOutput;
  };
  const std::vector<Case> cases = {
      {"without --yes", false, false,
       "velmar: skipped, needs confirmation (--yes runs it): rm -rf victim\n",
       "Tool output:\n$ echo before\ncommand skipped by user\n$ rm -rf victim\n"
       "command skipped by user\n"},
      {"with --yes", true, true, "$ echo before  [ok]\n$ rm -rf victim  [ok]\n",
       "Tool output:\n$ echo before\nbefore\n\n$ rm -rf victim\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    saveKey();
    fs::create_directories(work / "victim");
    const size_t before = service.requests().size();
    service.push(toolReply("Cleaning up.", {R"({"tool":"bash","cmd":"echo before"})",
                                            R"({"tool":"bash","cmd":"rm -rf victim"})"}));
    service.push(standin::textStream({"Understood."}, 2).forTurn());
    std::vector<std::string> args = {"-p", "clean up"};
    if (c.yes) args.push_back("--yes");
    const Outcome r = runWith(args);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(fs::exists(work / "victim"), !c.removed);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.ends_with("Understood.\n")) << r.out;
    const auto sent = messages(before + 1);
    ASSERT_EQ(sent.size(), 4u) << sent.dump();
    EXPECT_EQ(sent[3]["content"], c.toolOutput);
    EXPECT_EQ(auditRecords().size(), c.yes ? 2u : 0u);
  }
}

// With --approval edits a write needs confirmation: without --yes it is
// skipped and the model told, with --yes it runs.
TEST_F(Headless, EditsApprovalSkipsAWriteUnlessYes) {
  struct Case {
    const char* name;
    bool yes;
    std::string err;
    std::string toolOutput;
  };
  const std::vector<Case> cases = {
      {"without --yes", false,
       "velmar: skipped, needs confirmation (--yes runs it): write notes.txt\n",
       "Tool output:\n$ write notes.txt\ncommand skipped by user\n"},
      {"with --yes", true, "$ write notes.txt  [ok]\n",
       "Tool output:\n$ write notes.txt\nwrote 3 bytes to notes.txt (+1 -0)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    fs::remove(work / "notes.txt");
    saveKey();
    const size_t before = service.requests().size();
    service.push(toolReply("Writing it.", {R"({"tool":"write","path":"notes.txt","content":"hi\n"})"}));
    service.push(standin::textStream({"Understood."}, 2).forTurn());
    std::vector<std::string> args = {"-p", "write a note", "--approval", "edits"};
    if (c.yes) args.push_back("--yes");
    const Outcome r = runWith(args);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(fs::exists(work / "notes.txt"), c.yes);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.ends_with("Understood.\n")) << r.out;
    const auto sent = messages(before + 1);
    ASSERT_EQ(sent.size(), 4u) << sent.dump();
    EXPECT_EQ(sent[3]["content"], c.toolOutput);
  }
}

// --yes answers what would ask, but what read-only mode refuses stays
// refused: a write and a command that is not read-only are not run and the
// model is told why; ls runs.
TEST_F(Headless, ReadOnlyApprovalRefusesEvenWithYes) {
  saveKey();
  std::ofstream(work / "here.txt") << "x";
  service.push(toolReply("Writing.", {R"({"tool":"write","path":"w.txt","content":"x"})"}));
  service.push(toolReply("Touching.", {R"({"tool":"bash","cmd":"touch x"})"}));
  service.push(toolReply("Listing.", {R"({"tool":"bash","cmd":"ls"})"}));
  service.push(standin::textStream({"Planned."}, 2).forTurn());
  const Outcome r = runWith({"-p", "look around", "--approval", "read-only", "--yes"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_TRUE(r.out.ends_with("Planned.\n")) << r.out;
  EXPECT_EQ(r.err, "$ write w.txt  [failed]\n$ touch x  [failed]\n$ ls  [ok]\n");
  EXPECT_FALSE(fs::exists(work / "w.txt"));
  EXPECT_FALSE(fs::exists(work / "x"));
  const std::string told[] = {"Tool output:\n$ write w.txt\nrefused: read-only mode\n",
                              "Tool output:\n$ touch x\nrefused: read-only mode\n",
                              "Tool output:\n$ ls\nhere.txt\n\n"};
  for (size_t i = 0; i < std::size(told); ++i) {
    const auto sent = messages(i + 1);
    ASSERT_FALSE(sent.empty()) << i;
    EXPECT_EQ(sent.back()["content"], told[i]) << i;
  }
}

// The model may put the key into a command (a user pasted it, say): the
// tool event and the skipped step show it masked, as the text output does.
TEST_F(Headless, JsonEventsNeverHoldTheKey) {
  saveKey();
  service.push(toolReply("Checking.", {R"({"tool":"bash","cmd":"echo )" + validKey + R"("})"}));
  service.push(toolReply("Cleaning.", {R"({"tool":"bash","cmd":"rm -rf )" + validKey + R"("})"}));
  service.push(standin::textStream({"Done."}, 2).forTurn());
  const Outcome r = runWith({"-p", "go", "--json"});
  EXPECT_EQ(r.code(), 0);
  for (size_t i = 0; i + keyRunMin <= validKey.size(); ++i) {
    const std::string run = validKey.substr(i, keyRunMin);
    EXPECT_EQ(r.out.find(run), std::string::npos) << run << "\n" << r.out;
    EXPECT_EQ(r.err.find(run), std::string::npos) << run << "\n" << r.err;
  }
  const std::string mask = maskKeyRuns(validKey, validKey);
  EXPECT_NE(r.out.find(R"("summary":"echo )" + mask), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("command":"rm -rf )" + mask), std::string::npos) << r.out;
}

TEST_F(Headless, JsonGivesOneEventPerLine) {
  saveKey();
  service.push(toolReply("Step one.", {R"({"tool":"bash","cmd":"echo hi"})"}));
  service.push(toolReply("Step two.", {R"({"tool":"bash","cmd":"rm -rf /tmp/nothing-here"})"}));
  service.push(standin::textStream({"All ", "done."}, 3).forTurn());
  const Outcome r = runWith({"-p", "go", "--json", "--effort", "low", "--model", "velmar-x0.5"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.err, "");

  std::vector<nlohmann::json> events;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    events.push_back(nlohmann::json::parse(line, nullptr, false));
    ASSERT_TRUE(events.back().is_object()) << line;
  }
  // Deltas joined per reply, in order with the other events.
  std::vector<nlohmann::json> joined;
  for (const auto& e : events) {
    if (e["type"] == "delta" && !joined.empty() && joined.back()["type"] == "delta")
      joined.back()["text"] = joined.back()["text"].get<std::string>() + e["text"].get<std::string>();
    else
      joined.push_back(e);
  }
  const std::vector<nlohmann::json> want = {
      {{"type", "delta"}, {"text", "Step one.\n```tool\n{\"tool\":\"bash\",\"cmd\":\"echo hi\"}\n```\n"}},
      {{"type", "tool"}, {"tool", "bash"}, {"summary", "echo hi"}, {"ok", true}},
      {{"type", "delta"},
       {"text", "Step two.\n```tool\n{\"tool\":\"bash\",\"cmd\":\"rm -rf /tmp/nothing-here\"}\n```\n"}},
      {{"type", "skipped"}, {"command", "rm -rf /tmp/nothing-here"}, {"calls", nlohmann::json::array({"rm -rf /tmp/nothing-here"})}},
      {{"type", "delta"}, {"text", "All done."}},
      {{"type", "done"}, {"status", 0}, {"tokens", 17}},
  };
  ASSERT_EQ(joined.size(), want.size()) << r.out;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(joined[i], want[i]) << i;
  // The type comes first, for readers that look at lines before parsing.
  EXPECT_TRUE(r.out.starts_with(R"({"type":"delta",)")) << r.out;

  // The model and effort of the run went out and were not saved.
  for (const auto& req : service.requests()) EXPECT_EQ(req.json()["model"], "velmar-x0.5");
  EXPECT_EQ(readFile(dataFile("config.json")).find("velmar-x0.5"), std::string::npos);
  EXPECT_EQ(readFile(dataFile("config.json")).find("low"), std::string::npos);
}

TEST_F(Headless, AServiceErrorEndsWithStatusOne) {
  struct Case {
    const char* name;
    bool json;
  };
  const std::string text =
      "error: not authorized \xe2\x80\x94 check your key at " + service.baseURL() + "/api";
  for (const Case c : {Case{"plain", false}, Case{"json", true}}) {
    SCOPED_TRACE(c.name);
    saveKey();
    service.push(standin::whole(401, R"({"error":"bad key"})").forTurn());
    std::vector<std::string> args = {"-p", "hello"};
    if (c.json) args.push_back("--json");
    const Outcome r = runWith(args);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.err, "velmar: " + text + "\n");
    if (c.json) {
      EXPECT_EQ(r.out, nlohmann::ordered_json({{"type", "error"}, {"text", text}}).dump() + "\n" +
                           R"({"type":"done","status":1,"tokens":0})" + "\n");
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(Headless, AUsedUpBudgetEndsWithStatusThree) {
  struct Case {
    const char* name;
    int64_t usedBefore;
    size_t requests;  // turn requests that went out
    std::string out;
  };
  const std::vector<Case> cases = {
      {"used up before the run: nothing is sent", 35000, 0, ""},
      // The step asked for runs, but its output is not sent on.
      {"used up by the first reply", 34990, 1, "Checking.\n```tool\n{\"tool\":\"bash\",\"cmd\":\"echo hi\"}\n```\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    saveKey();
    std::ofstream(dataFile("usage.json"))
        << R"({"day":")" << today() << R"(","used":)" << c.usedBefore << "}";
    const size_t before = service.requests().size();
    if (c.requests > 0) service.push(toolReply("Checking.", {R"({"tool":"bash","cmd":"echo hi"})"}, 10));
    const Outcome r = runWith({"-p", "hello"});
    EXPECT_EQ(r.code(), 3);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find("velmar: _**daily token limit reached** (35k)"), std::string::npos) << r.err;
    EXPECT_EQ(service.requests().size(), before + c.requests);
  }
}

// The model's own command makes the audit log unwritable: every later run
// goes unrecorded, and a script must learn it from the events and the
// status, not find it among the notes.
TEST_F(Headless, AnUnwritableAuditLogIsAnErrorAndStatusFour) {
  struct Case {
    const char* name;
    bool json;
  };
  const std::string log = dataFile("audit.log").string();
  const std::string text = "error: audit log " + log + " not written: Is a directory";
  for (const Case c : {Case{"plain", false}, Case{"json", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    saveKey();
    const std::string breakLog = "rm -f " + log + "; mkdir " + log;
    service.push(toolReply("Step.", {nlohmann::json({{"tool", "bash"}, {"cmd", breakLog}}).dump()}));
    service.push(toolReply("Again.", {R"({"tool":"bash","cmd":"echo unrecorded"})"}));
    service.push(standin::textStream({"Done."}, 2).forTurn());
    std::vector<std::string> args = {"-p", "go"};
    if (c.json) args.push_back("--json");
    const Outcome r = runWith(args);
    EXPECT_EQ(r.code(), 4);
    EXPECT_TRUE(fs::is_directory(log));
    if (c.json) {
      EXPECT_EQ(r.err, "velmar: " + text + "\n");
      std::vector<nlohmann::json> events;
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
      ASSERT_GE(events.size(), 3u) << r.out;
      const nlohmann::json error = {{"type", "error"}, {"text", text}};
      EXPECT_EQ(std::count(events.begin(), events.end(), error), 1) << r.out;
      for (const auto& e : events) EXPECT_NE(e["type"], "note") << r.out;
      EXPECT_EQ(events.back(), nlohmann::json({{"type", "done"}, {"status", 4}, {"tokens", 16}}));
    } else {
      EXPECT_EQ(r.err, "$ " + breakLog + "  [ok]\nvelmar: " + text + "\n$ echo unrecorded  [ok]\n");
    }
  }
}

TEST_F(Headless, WhatStopsARunBeforeItStartsIsStatusTwo) {
  struct Case {
    const char* name;
    bool key;
    std::vector<std::string> args;
    std::string err;
  };
  // Another service may want no key at all; the built-in one does.
  const std::vector<Case> cases = {
      {"no key", false, {"-p", "hello"},
       "velmar: no API key \xe2\x80\x94 create one at https://velmar.dev/api, then set "
       "VELMAR_API_KEY or run velmar once to sign in\n"},
      {"an empty request", true, {"-p", "-"}, "velmar: the request is empty\n"},
      {"an unknown model", true, {"-p", "hi", "--model", "big"},
       "velmar: unknown model 'big' (the models: velmar-x1, velmar-x0.5)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    if (c.key) saveKey();
    auto o = withArgs(c.args);
    if (!c.key) useBuiltinService(o);
    run = std::make_unique<testsupport::PipeProcess>();
    ASSERT_FALSE(run->start(o, " \n").has_value());
    const Outcome r = finish();
    EXPECT_EQ(r.code(), 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(service.requests().empty());
}

// A service of the user's own: its models listed in config.json, one named
// for a run by VELMAR_MODEL, and --models asking the service for its ids.
TEST_F(Headless, ModelsOfACompatibleServiceAreListedChosenAndSent) {
  const std::string listed =
      R"(,"models":[{"id":"llama-3.1-8b-instruct","name":"local-llama"},{"id":"qwen2.5-coder"}])";
  struct Case {
    const char* name;
    std::string extra;  // more members of config.json
    std::vector<std::string> args;
    std::string envModel;  // VELMAR_MODEL, when not empty
    int code;
    std::string sent;  // the model the turn carried, when one ran
    std::string err;
  };
  const std::vector<Case> cases = {
      {"the list's first model", listed, {"-p", "hi"}, "", 0, "llama-3.1-8b-instruct", ""},
      {"a listed model by --model", listed, {"-p", "hi", "--model", "qwen2.5-coder"}, "", 0,
       "qwen2.5-coder", ""},
      {"the saved model is one of the list", listed + R"(,"model":"qwen2.5-coder")", {"-p", "hi"},
       "", 0, "qwen2.5-coder", ""},
      {"VELMAR_MODEL, listed or not", listed, {"-p", "hi"}, "mistral-7b", 0, "mistral-7b", ""},
      {"--model wins over VELMAR_MODEL", listed, {"-p", "hi", "--model", "qwen2.5-coder"},
       "mistral-7b", 0, "qwen2.5-coder", ""},
      {"a built-in name is not in the list", listed, {"-p", "hi", "--model", "velmar-x1"}, "", 2,
       "",
       "velmar: unknown model 'velmar-x1' (the models: llama-3.1-8b-instruct, qwen2.5-coder)\n"},
      {"an invalid list", R"(,"models":[{"name":"no id"}])", {"-p", "hi"}, "", 0, "velmar-x1",
       "velmar: config.json \"models\" ignored (entry 1 has no \"id\"); the built-in models are "
       "used\n"},
      {"a VELMAR_MODEL that cannot be an id", "", {"-p", "hi"}, "a\x1b[2Jb", 2, "",
       "velmar: VELMAR_MODEL is not a model id (plain text of at most 256 bytes)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    saveKey(validKey, c.extra);
    const size_t before = service.requests().size();
    if (c.code == 0) service.push(standin::textStream({"Hello."}, 2).forTurn());
    auto o = withArgs(c.args);
    if (!c.envModel.empty()) o.env["VELMAR_MODEL"] = c.envModel;
    run = std::make_unique<testsupport::PipeProcess>();
    ASSERT_FALSE(run->start(o).has_value());
    const Outcome r = finish();
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(r.err, c.err);
    const auto reqs = service.requests();
    if (c.sent.empty()) {
      EXPECT_EQ(reqs.size(), before);
      continue;
    }
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().json()["model"], c.sent);
    // Nothing a run chooses is saved.
    EXPECT_EQ(dataJson("config.json").value("model", ""),
              c.extra.find(R"("model")") == std::string::npos ? "" : "qwen2.5-coder");
  }
}

TEST_F(Headless, ModelsPrintsTheIdsTheServiceOffers) {
  saveKey();
  service.push(standin::modelList({"llama-3.1-8b-instruct", "qwen2.5-coder", "bad\x1b[2Jid"}));
  const Outcome listed = runWith({"--models"});
  EXPECT_EQ(listed.code(), 0);
  EXPECT_EQ(listed.out, "llama-3.1-8b-instruct\nqwen2.5-coder\nbad^[[2Jid\n");
  EXPECT_EQ(listed.err, "");
  ASSERT_EQ(service.modelRequests().size(), 1u);
  const auto req = service.modelRequests().front();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.path, "/v1/models");
  EXPECT_EQ(req.header("Authorization"), "Bearer " + validKey);

  // A service without the list: the reason, and status 1.
  service.push(standin::whole(404, R"({"error":{"message":"no such route"}})").forModels());
  const Outcome missing = runWith({"--models"});
  EXPECT_EQ(missing.code(), 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "velmar: the models could not be listed: no such route\n");
}

TEST_F(Headless, SigtermStopsTheTurnAndEndsItsCommands) {
  saveKey();
  service.push(toolReply(
      "Running it.", {R"({"tool":"bash","cmd":"sleep 60 & echo $! > sleeper.txt; echo $$ > pid.txt; wait"})",
                      R"({"tool":"bash","cmd":"touch second-ran"})"}));
  begin({"-p", "run something slow"});
  ASSERT_TRUE(waitFor([&] {
    return !readFile(work / "pid.txt").empty() && !readFile(work / "sleeper.txt").empty();
  })) << run->err();
  const pid_t shell = std::stoi(readFile(work / "pid.txt"));
  const pid_t sleeper = std::stoi(readFile(work / "sleeper.txt"));

  ASSERT_TRUE(run->signal(SIGTERM));
  const Outcome r = finish();
  EXPECT_EQ(r.code(), 130);
  EXPECT_TRUE(waitFor([&] { return gone(shell); })) << "the command still runs";
  EXPECT_TRUE(waitFor([&] { return gone(sleeper); })) << "what the command started still runs";
  EXPECT_FALSE(fs::exists(work / "second-ran"));
  EXPECT_EQ(r.err, "velmar: _interrupted._\n");
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(Headless, CtrlCDuringAStreamClosesTheRequestAndKeepsWhatArrived) {
  struct Case {
    const char* name;
    bool saveFails;  // usage.json cannot be written: a note joins above the reply
  };
  for (const Case c : {Case{"plain", false}, Case{"the charge cannot be saved", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    saveKey();
    // It ends in a character no key holds, so all of it is written at once.
    Reply held = standin::eventStream({standin::sseEvent(standin::deltaPayload("Partial answer:"))},
                                      std::chrono::milliseconds{0}, false);
    held.holdOpen = 60s;
    service.push(std::move(held.forTurn()));
    std::vector<std::string> args = {"-p", "a long question"};
    if (c.saveFails) {
      // No file may grow, and growing one fails instead of ending the program.
      args.insert(args.begin(),
                  {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", velmarPath});
      auto o = withArgs({});
      o.argv = args;
      run = std::make_unique<testsupport::PipeProcess>();
      ASSERT_FALSE(run->start(o).has_value());
    } else {
      begin(args);
    }
    ASSERT_TRUE(waitFor([&] { return run->out() == "Partial answer:"; })) << run->out();

    ASSERT_TRUE(run->signal(SIGINT));
    const Outcome r = finish();
    EXPECT_EQ(r.code(), 130);
    EXPECT_TRUE(service.waitHangUp(10s).has_value()) << "the request was not closed";
    EXPECT_EQ(r.out, "Partial answer:\n");
    const std::string saveNote = "velmar: error: could not save `" + dataFile("usage.json").string() +
                                 "`: File too large\n";
    if (c.saveFails) {
      // The session's file cannot grow either: that is told first, once.
      const size_t first = r.err.find('\n') + 1;
      const std::string sessionNote = r.err.substr(0, first);
      EXPECT_TRUE(sessionNote.starts_with("velmar: error: could not save `" +
                                          (dataDir() / "sessions").string() + "/") &&
                  sessionNote.ends_with(".jsonl`: File too large\n"))
          << r.err;
      // The charge is saved off the loop as the run ends, so its failure is
      // told after the interruption it followed.
      EXPECT_EQ(r.err.substr(first), "velmar: _interrupted._\n" + saveNote);
    } else {
      EXPECT_EQ(r.err, "velmar: _interrupted._\n");
    }
    // What streamed was charged, as esc charges it in the interface.
    if (!c.saveFails) {
      EXPECT_EQ(dataJson("usage.json")["used"], 4);
    }
  }
}

// A stream that breaks off after three fragments is no whole reply: the text
// stays (and goes to the model next time), the run fails with the reason.
TEST_F(Headless, AStreamThatBreaksOffFailsTheRunAndKeepsItsText) {
  struct Case {
    const char* name;
    bool finish;  // the transfer ends cleanly, only "[DONE]" is missing
    bool json;
  };
  for (const Case c : {Case{"closed without [DONE]", true, false},
                       Case{"transfer cut", false, false}, Case{"transfer cut, JSON", false, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    saveKey();
    std::vector<std::string> pieces;
    for (const char* f : {"one ", "two ", "three"})
      pieces.push_back(standin::sseEvent(standin::deltaPayload(f)));
    service.push(std::move(standin::eventStream(pieces, 0ms, c.finish).forTurn()));
    std::vector<std::string> args = {"-p", "count"};
    if (c.json) args.push_back("--json");
    const Outcome r = runWith(args);
    EXPECT_EQ(r.code(), 1) << r.err;
    if (c.json) {
      EXPECT_NE(r.out.find(R"({"type":"done","status":1,)"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(R"({"type":"error","text":"error: the reply broke off: )"),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(r.out, "one two three\n");
    }
    EXPECT_TRUE(r.err.starts_with("velmar: error: the reply broke off: ")) << r.err;
    if (c.finish) {
      EXPECT_EQ(r.err,
                "velmar: error: the reply broke off: the connection closed before the reply "
                "ended\n");
    }
    // What streamed is charged and kept for the model.
    EXPECT_EQ(dataJson("usage.json")["used"], 4);
    const size_t before = service.requests().size();
    service.push(standin::textStream({"again"}, 1).forTurn());
    const Outcome next = runWith({"-p", "go on", "--resume"});
    EXPECT_EQ(next.code(), 0) << next.err;
    const auto sent = messages(before);
    ASSERT_GE(sent.size(), 4u) << sent.dump();
    EXPECT_EQ(sent[2]["role"], "assistant");
    EXPECT_EQ(sent[2]["content"], "one two three");
  }
}

// A service that sends nothing but keep-alive comments never ends its
// reply: --idle-timeout gives it up, keeping what came, with status 1.
TEST_F(Headless, AnIdleTimeoutEndsAReplyOfKeepAlivesOnly) {
  saveKey();
  std::vector<std::string> pieces = {standin::sseEvent(standin::deltaPayload("Started."))};
  for (int i = 0; i < 600; ++i) pieces.push_back(": keep-alive\n\n");
  service.push(std::move(standin::eventStream(pieces, 100ms).forTurn()));
  const Outcome r = runWith({"-p", "wait for it", "--idle-timeout", "1", "--json"});
  EXPECT_EQ(r.code(), 1) << r.err;
  EXPECT_NE(r.out.find(R"({"type":"delta","text":"Started."})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"type":"done","status":1,)"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "velmar: error: the reply broke off: no text came for 1 s (--idle-timeout)\n");
  EXPECT_TRUE(service.waitHangUp(10s).has_value()) << "the request was not closed";
}

// On a terminal the run leaves the terminal's modes alone (no raw mode, no
// alternate screen) and shows the reply's control characters instead of
// sending them.
TEST_F(Headless, OnATerminalControlsAreShownAndNoModeChanges) {
  saveKey();
  Reply held = standin::eventStream(
      {standin::sseEvent(standin::deltaPayload("Look: \x1b]0;pwned\x07 \x1b[2Jred\n"))},
      std::chrono::milliseconds{0}, false);
  held.holdOpen = 60s;
  service.push(std::move(held.forTurn()));
  auto o = options(80, 24);
  o.argv = {velmarPath, "-p", "show me"};
  startWith(o);
  ASSERT_TRUE(waitUntil([&] { return proc.output().find("red") != std::string::npos; }))
      << shown(proc.output());
  termios during{};
  ASSERT_EQ(tcgetattr(proc.masterFd(), &during), 0);
  EXPECT_TRUE(sameSettings(before, during)) << "the terminal's settings changed";

  ASSERT_TRUE(proc.signal(SIGTERM));
  const auto st = proc.waitExit(10s);
  ASSERT_TRUE(st.has_value() && st->exited);
  EXPECT_EQ(st->code, 130);
  const std::string& out = proc.output();
  EXPECT_NE(out.find("Look: ^[]0;pwned^G ^[[2Jred"), std::string::npos) << shown(out);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << shown(out);
  termios after{};
  ASSERT_EQ(tcgetattr(proc.masterFd(), &after), 0);
  EXPECT_TRUE(sameSettings(before, after));
}

}  // namespace
}  // namespace e2e
