// Sessions outlive the program: the real binary keeps each in its file as it
// goes, --resume takes one up again (in the interface and with -p) and sends
// its history as it was, --sessions lists them, and whatever is wrong with
// a stored file is told instead of trusted.
#include <algorithm>
#include <fstream>
#include <map>

#include "e2e_harness.h"
#include "support/pipe_process.h"

namespace e2e {
namespace {

class Sessions : public Session {
 protected:
  fs::path sessionsDir() const { return dataDir() / "sessions"; }

  std::vector<fs::path> sessionFiles() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sessionsDir(), ec)) out.push_back(e.path());
    return out;
  }

  // The one session file there is.
  fs::path onlyFile() const {
    const auto files = sessionFiles();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files.front();
  }

  testsupport::PtyOptions withArgs(const std::vector<std::string>& args, int cols = 100,
                                   int rows = 40) const {
    auto o = options(cols, rows);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return o;
  }

  struct Ran {
    int code = -1;
    std::string out, err;
  };
  // The program run to its end on plain pipes, with `env` set on top.
  Ran runPiped(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}) {
    testsupport::PipeProcess p;
    auto o = withArgs(args);
    for (const auto& [name, value] : env) o.env[name] = value;
    auto started = p.start(o);
    EXPECT_FALSE(started.has_value()) << *started;
    const auto st = p.waitExit(20s);
    EXPECT_TRUE(st.has_value()) << "did not end; stderr:\n" << p.err();
    if (!st) p.kill();
    return {st && st->exited ? st->code : -1, p.out(), p.err()};
  }

  // The messages of the last turn request.
  nlohmann::json lastMessages() const {
    const auto turns = turnRequests();
    return turns.empty() ? nlohmann::json() : turns.back().json()["messages"];
  }
};

TEST_F(Sessions, AResumedSessionShowsItsTranscriptAndSendsItsHistory) {
  service.push(standin::chatReply("Folder listing").forTitle());
  service.push(standin::textStream({"Looking.\n```tool\n{\"tool\":\"list\",\"path\":\".\"}\n```\n"}, 30)
                   .forTurn());
  service.push(standin::textStream({"All listed."}, 12).forTurn());
  fs::create_directories(work / "subdir");
  startSignedIn(100, 40);
  // The key in a line sent is masked in the file, so the resumed
  // conversation carries it masked too.
  send("list the folder, my key is " + validKey);
  ASSERT_TRUE(waitText("All listed.")) << screenText();
  send("/sid");
  ASSERT_TRUE(waitText("Folder listing")) << "the title arrived" << screenText();
  type(key::ctrlC);
  expectExitAndRestored();
  const nlohmann::json before = lastMessages();
  ASSERT_EQ(before.size(), 4u) << before.dump();

  const fs::path file = onlyFile();
  EXPECT_EQ(modeOf(sessionsDir()), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  const std::string text = readFile(file);
  for (size_t i = 0; i + 12 <= validKey.size(); ++i)
    ASSERT_EQ(text.find(validKey.substr(i, 12)), std::string::npos) << "the key was written";
  const std::string id = file.stem().string();

  // Back in the same folder, the last session there is taken up.
  service.push(standin::textStream({"Still here."}, 4).forTurn());
  startWith(withArgs({"--resume"}));
  ASSERT_TRUE(waitText("All listed.")) << screenText();
  EXPECT_TRUE(screen->contains("list the folder, my key is " + maskedKey)) << screenText();
  EXPECT_TRUE(screen->contains("list .")) << "the tool card" << screenText();
  EXPECT_FALSE(screen->contains("subdir")) << "cards open closed" << screenText();
  send("and now?");
  ASSERT_TRUE(waitText("Still here.")) << screenText();
  // The turn is over (and charged what the service reported) before /clear,
  // which would otherwise stop it and charge the estimate.
  ASSERT_TRUE(waitGone("thinking")) << screenText();

  // The history as it was sent, the masked key standing for the key, then
  // the last reply and the new line.
  nlohmann::json want = before;
  want[1]["content"] = "list the folder, my key is " + maskedKey;
  want.push_back({{"role", "assistant"}, {"content", "All listed."}});
  want.push_back({{"role", "user"}, {"content", "and now?"}});
  EXPECT_EQ(lastMessages(), want);
  size_t titles = 0;
  for (const auto& r : service.requests()) titles += r.isTitle();
  EXPECT_EQ(titles, 1u) << "the session had its title already";
  send("/clear");
  ASSERT_TRUE(waitGone("Still here.")) << screenText();
  send("/sid");
  ASSERT_TRUE(waitText("tokens spent 46")) << screenText();
  EXPECT_TRUE(screen->contains("Folder listing")) << screenText();
  EXPECT_TRUE(screen->contains(id)) << screenText();
  EXPECT_TRUE(screen->contains("sessions/" + id + ".jsonl")) << screenText();
  type(key::ctrlC);
  expectExitAndRestored();

  // The new turn went on in the same file, and the list shows it.
  EXPECT_EQ(sessionFiles().size(), 1u);
  const Ran listed = runPiped({"--sessions"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  ASSERT_TRUE(listed.out.ends_with("\n")) << listed.out;
  EXPECT_EQ(listed.out.find('\n'), listed.out.size() - 1) << listed.out;
  EXPECT_TRUE(listed.out.starts_with(id + "\t")) << listed.out;
  EXPECT_TRUE(listed.out.ends_with("\t" + work.string() + "\tFolder listing\t46\n")) << listed.out;
}

TEST_F(Sessions, HeadlessRunsAreSavedAndResumedAndATornLastLineIsSkipped) {
  saveKey();
  // A run that sends nothing leaves no file.
  start();
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  type(key::ctrlC);
  expectExitAndRestored();
  EXPECT_TRUE(sessionFiles().empty());

  service.push(standin::textStream({"One."}, 3).forTurn());
  Ran r = runPiped({"-p", "first"});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path file = onlyFile();
  // A crash in the middle of a write leaves a torn last line, and a stray
  // hand edits in a line of nonsense before it.
  {
    std::ofstream f(file, std::ios::binary | std::ios::app);
    f << "not a line of ours\n" << R"({"type":"history","role":"user","content":"torn)";
  }

  service.push(standin::textStream({"Two."}, 3).forTurn());
  r = runPiped({"-p", "second", "--resume"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Two.\n") << "only the new reply is written";
  nlohmann::json want = {{{"role", "user"}, {"content", "first"}},
                         {{"role", "assistant"}, {"content", "One."}},
                         {{"role", "user"}, {"content", "second"}}};
  nlohmann::json sent = lastMessages();
  ASSERT_EQ(sent.size(), 4u) << sent.dump();
  sent.erase(sent.begin());
  EXPECT_EQ(sent, want);

  // Taken up once more by a prefix of its id: the second run's lines came
  // through whole after the torn one.
  service.push(standin::textStream({"Three."}, 3).forTurn());
  r = runPiped({"-p", "third", "--resume=" + file.stem().string().substr(0, 4)});
  ASSERT_EQ(r.code, 0) << r.err;
  want.push_back({{"role", "assistant"}, {"content", "Two."}});
  want.push_back({{"role", "user"}, {"content", "third"}});
  sent = lastMessages();
  ASSERT_FALSE(sent.empty());
  sent.erase(sent.begin());
  EXPECT_EQ(sent, want);
  EXPECT_EQ(sessionFiles().size(), 1u);
}

// Two copies going on with one session would interleave two conversations
// in its file: while one has it open, a second --resume of it is refused,
// and once the first has ended the session goes on in order.
TEST_F(Sessions, ASessionOpenInAnotherCopyIsNotResumed) {
  saveKey();
  service.push(standin::textStream({"One."}, 3).forTurn());
  ASSERT_EQ(runPiped({"-p", "first"}).code, 0);
  const std::string id = onlyFile().stem().string();

  // The first copy goes on with it and is held in the middle of its reply.
  standin::Reply held = standin::textStream({"Two", " and more."}, 3);
  held.gates[2] = "rest";
  service.push(std::move(held.forTurn()));
  testsupport::PipeProcess first;
  ASSERT_FALSE(first.start(withArgs({"-p", "second", "--resume"})).has_value());
  ASSERT_TRUE(service.waitHeld("rest"));

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-p", "intruder", "--resume"},
        std::vector<std::string>{"-p", "intruder", "--resume", id.substr(0, 6)}}) {
    const Ran second = runPiped(args);
    EXPECT_EQ(second.code, 2);
    EXPECT_EQ(second.err, "velmar: session " + id +
                              " is in use: another copy of velmar has it open (end that one "
                              "first, or start a new session)\n");
  }
  // Nor in the interface.
  auto o = withArgs({"--resume"});
  testsupport::PipeProcess shown;
  ASSERT_FALSE(shown.start(o).has_value());
  const auto st = shown.waitExit(20s);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->exited && st->code == 2) << shown.err();

  service.release("rest");
  const auto done = first.waitExit(20s);
  ASSERT_TRUE(done.has_value() && done->exited && done->code == 0) << first.err();
  // Free again: the conversation goes on in order.
  service.push(standin::textStream({"Three."}, 3).forTurn());
  const Ran third = runPiped({"-p", "third", "--resume"});
  ASSERT_EQ(third.code, 0) << third.err;
  nlohmann::json sent = lastMessages();
  ASSERT_EQ(sent.size(), 6u) << sent.dump();
  EXPECT_EQ(sent[3]["content"], "second");
  EXPECT_EQ(sent[4]["content"], "Two and more.");
  EXPECT_EQ(sent[5]["content"], "third");
  EXPECT_EQ(turnRequests().size(), 3u) << "the refused copies sent nothing";
}

TEST_F(Sessions, WhatCannotBeResumedIsToldWithStatusTwo) {
  saveKey();
  service.push(standin::textStream({"One."}, 3).forTurn());
  ASSERT_EQ(runPiped({"-p", "first"}).code, 0);
  const std::string id = onlyFile().stem().string();
  fs::create_directories(root / "other");
  const std::string elsewhere = (root / "other").string();
  // A second file whose first line is not a session's.
  const std::string garbage = std::string(1, id[0] == 'a' ? 'b' : 'a') + "00000000000";
  std::ofstream(sessionsDir() / (garbage + ".jsonl")) << "garbage\n";
  // A third that shares the first's leading digit, unless it is that one.
  const std::string twin = id.substr(0, 1) + (id[1] == 'f' ? "e" : "f") + "0000000000";
  std::ofstream(sessionsDir() / (twin + ".jsonl"))
      << R"({"type":"session","id":")" << twin << R"(","start":1,"dir":"/"})" << "\n";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string cwd;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"unknown id", {"--resume", "abcdef987654"}, work.string(),
       "velmar: no saved session has the id 'abcdef987654' (velmar --sessions lists them)\n"},
      {"not an id at all", {"--resume=../../etc/passwd"}, work.string(),
       "velmar: no saved session has the id '../../etc/passwd' (velmar --sessions lists them)\n"},
      {"nothing started in this folder", {"--resume"}, elsewhere,
       "velmar: no saved session was started in " + elsewhere +
           " (velmar --sessions lists them)\n"},
      {"unreadable file", {"--resume", garbage}, work.string(),
       "velmar: session " + garbage + " cannot be resumed: its first line does not describe a "
       "session (" + (sessionsDir() / (garbage + ".jsonl")).string() + ")\n"},
      {"ambiguous prefix", {"--resume", id.substr(0, 1)}, work.string(), ""},
  };
  for (const Case& c : cases) {
    for (const bool headless : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (headless ? " with -p" : " in the interface"));
      std::vector<std::string> args = c.args;
      if (headless) args.insert(args.end(), {"-p", "hello"});
      auto o = withArgs(args);
      o.cwd = c.cwd;
      testsupport::PipeProcess p;
      ASSERT_FALSE(p.start(o).has_value());
      const auto st = p.waitExit(20s);
      ASSERT_TRUE(st.has_value());
      EXPECT_TRUE(st->exited && st->code == 2) << p.err();
      EXPECT_EQ(p.out(), "");
      if (!c.err.empty()) {
        EXPECT_EQ(p.err(), c.err);
      } else {
        EXPECT_TRUE(p.err().starts_with("velmar: '" + id.substr(0, 1) + "' begins the ids of 2 sessions"))
            << p.err();
      }
    }
  }
  EXPECT_EQ(turnRequests().size(), 1u) << "nothing was sent";
}

// A session keeps what it was started with in its file, but taken up again it
// runs with the model and effort chosen now: here the saved effort and the
// model named by VELMAR_MODEL.
TEST_F(Sessions, AResumedSessionRunsWithTheModelAndEffortChosenNow) {
  saveKey();
  service.push(standin::textStream({"One."}, 3).forTurn());
  Ran r = runPiped({"-p", "first", "--model", "velmar-x0.5", "--effort", "max"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string text = readFile(onlyFile());
  const auto header = nlohmann::json::parse(text.substr(0, text.find('\n')), nullptr, false);
  EXPECT_EQ(header.value("model", ""), "velmar-x0.5") << text;
  EXPECT_EQ(header.value("effort", ""), "max") << text;
  ASSERT_EQ(turnRequests().size(), 1u);
  const nlohmann::json first = turnRequests().front().json();
  EXPECT_EQ(first.value("model", ""), "velmar-x0.5");
  // A deep effort adds its note ahead of the conversation; a low one does not.
  const nlohmann::json firstSent = first.value("messages", nlohmann::json::array());
  ASSERT_EQ(firstSent.size(), 3u) << first.dump();
  const nlohmann::json deepNote = firstSent[0];
  EXPECT_EQ(deepNote.value("role", ""), "system");

  saveKey(validKey, R"(,"effort":"low")");
  service.push(standin::textStream({"Two."}, 3).forTurn());
  r = runPiped({"-p", "second", "--resume"}, {{"VELMAR_MODEL", "mistral-7b"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Two.\n");
  ASSERT_EQ(turnRequests().size(), 2u);
  const nlohmann::json resumed = turnRequests().back().json();
  EXPECT_EQ(resumed.value("model", ""), "mistral-7b");
  const nlohmann::json sent = resumed.value("messages", nlohmann::json::array());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), deepNote), 0) << resumed.dump();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (nlohmann::json{{"role", "user"}, {"content", "second"}}));
}

}  // namespace
}  // namespace e2e
