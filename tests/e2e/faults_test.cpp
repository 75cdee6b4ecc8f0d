// Faults from every side, on the real program: a service that stalls, breaks
// off, talks nonsense or refuses; a model that asks for absurd things; a user
// who pastes megabytes and control characters. (Ways of ending at awkward
// moments are in quit_test.cpp.)
// The program must stay usable, keep its history straight, leave the
// terminal as it found it and never show or store the key.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "e2e_harness.h"

namespace e2e {
namespace {

using standin::deltaPayload;
using standin::Reply;
using standin::sseEvent;

class Faults : public Session {
 protected:
  // The message array of the n-th turn request, as (role, content) pairs.
  std::vector<std::pair<std::string, std::string>> turnMessages(size_t n) const {
    std::vector<std::pair<std::string, std::string>> out;
    auto turns = turnRequests();
    if (n >= turns.size()) return out;
    auto j = turns[n].json();
    if (!j.is_object() || !j.contains("messages")) return out;
    for (const auto& m : j["messages"])
      out.emplace_back(m.value("role", std::string()), m.value("content", std::string()));
    return out;
  }

  // Every file under the temporary HOME (config.json aside) and the working
  // folder, with its content.
  std::vector<std::pair<fs::path, std::string>> writtenFiles() const {
    std::vector<std::pair<fs::path, std::string>> out;
    for (const auto& top : {home, work}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(top, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        if (it->path() == dataFile("config.json")) continue;
        out.emplace_back(it->path(), readFile(it->path()));
      }
    }
    return out;
  }

  // The turn is over when the transcript's "thinking" row has gone; a line
  // sent before that would stay in the input.
  bool waitIdle(std::chrono::milliseconds timeout = 20s) { return waitGone("thinking", timeout); }

  void quit() {
    type(key::ctrlC);
    expectExitAndRestored();
  }

  // Waits until the program has read everything typed so far: nothing is
  // left queued on its side of the terminal.
  bool waitInputRead() {
    const int peer = ::ioctl(proc.masterFd(), TIOCGPTPEER, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (peer < 0) return false;
    const bool read = testsupport::waitUntil(
        [&] {
          int queued = 0;
          return ::ioctl(peer, FIONREAD, &queued) == 0 && queued == 0;
        },
        10s, [](std::chrono::milliseconds) { std::this_thread::yield(); });
    ::close(peer);
    return read;
  }
};

// A title reply, so that title requests never take a turn's reply.
Reply titleReply() {
  return std::move(standin::chatReply("Fault Drill").forTitle());
}

TEST_F(Faults, StalledStreamKeepsKeysScrollingAndThePanelWorking) {
  startSignedIn();
  service.push(titleReply());
  // The first fragment, longer than the window, comes at once; the rest is
  // held until every check below has seen the interface answer.
  std::string first = "first half\n\n";
  for (int i = 1; i <= 40; ++i) first += "- mark-" + std::to_string(i) + "\n";
  Reply r = standin::eventStream(
      {sseEvent(deltaPayload(first)), sseEvent(deltaPayload("second half")), sseEvent("[DONE]")});
  r.gates[2] = "rest";
  service.push(std::move(r.forTurn()));
  send("hello");
  ASSERT_TRUE(service.waitHeld("rest"));
  ASSERT_TRUE(waitText("mark-40")) << screenText();

  // Typing, scrolling and the model picker all answer while the reply hangs.
  type("typed while waiting");
  ASSERT_TRUE(waitText("typed while waiting")) << screenText();
  type(key::pgUp);
  ASSERT_TRUE(waitGone("mark-40")) << "page up scrolls back\n" << screenText();
  type(key::pgDown);
  ASSERT_TRUE(waitText("mark-40")) << "page down returns to the end\n" << screenText();
  for (int i = 0; i < 19; ++i) type(key::backspace);
  type("/model");
  ASSERT_TRUE(waitText("/model")) << screenText();
  type(key::enter);
  ASSERT_TRUE(waitText("Select model")) << screenText();
  type(key::esc);
  ASSERT_TRUE(waitGone("Select model")) << screenText();
  ASSERT_TRUE(service.held("rest")) << "the checks above ran while the reply was held";
  service.release("rest");

  ASSERT_TRUE(waitText("second half")) << screenText();
  // The finished reply went into the history exactly once, as streamed.
  ASSERT_TRUE(waitIdle()) << screenText();
  send("next");
  ASSERT_TRUE(service.waitRequests(3, 10s));
  ASSERT_TRUE(waitUntil([&] { return turnRequests().size() >= 2; }));
  auto msgs = turnMessages(1);
  ASSERT_GE(msgs.size(), 4u);
  EXPECT_EQ(msgs[msgs.size() - 3], (std::pair<std::string, std::string>{"user", "hello"}));
  EXPECT_EQ(msgs[msgs.size() - 2],
            (std::pair<std::string, std::string>{"assistant", first + "second half"}));
  EXPECT_EQ(msgs.back(), (std::pair<std::string, std::string>{"user", "next"}));
  quit();
}

TEST_F(Faults, BrokenStreamsEndTheirTurnAndTheHistoryStaysConsistent) {
  startSignedIn();
  service.push(titleReply());

  // 1. The connection drops half-way: what came stays, with a note that the
  // reply broke off, and the model is sent what came.
  service.push(std::move(
      standin::eventStream({sseEvent(deltaPayload("cut off"))}, 0ms, /*finish=*/false)
          .forTurn()));
  // 2. Garbage, invalid UTF-8 and ten thousand empty events around one word.
  std::string noise = "garbage without data\n:comment\nevent: x\ndata: {not json\n";
  noise += "data: {\"choices\":[{\"delta\":{\"content\":\"bad \xff\xfe bytes\"}}]}\n\n";
  for (int i = 0; i < 10000; ++i) noise += "data: {\"choices\":[{\"delta\":{}}]}\n\n";
  service.push(std::move(standin::eventStream({noise, sseEvent(deltaPayload("survivor")),
                                               sseEvent("[DONE]")})
                             .forTurn()));
  // 3. A 2 MiB line ends the reading; the fragment before it stays, told as
  // a reply that broke off.
  service.push(std::move(standin::eventStream({sseEvent(deltaPayload("before long")),
                                               "data: " + std::string(2 << 20, 'x') + "\n\n",
                                               sseEvent(deltaPayload("never seen"))})
                             .forTurn()));
  // 4. A whole reply of 50 MB cannot be read.
  service.push(std::move(
      standin::whole(200, std::string(50u << 20, ' '), "application/json").forTurn()));

  send("one");
  ASSERT_TRUE(waitText("cut off")) << screenText();
  ASSERT_TRUE(waitText("error: the reply broke off")) << screenText();
  // The turn is over: the next line goes out.
  ASSERT_TRUE(waitIdle()) << screenText();
  send("two");
  ASSERT_TRUE(waitText("survivor")) << screenText();
  EXPECT_EQ(proc.output().find("\xff\xfe"), std::string::npos) << "invalid bytes reached the screen";
  EXPECT_TRUE(screen->contains("bad \xef\xbf\xbd\xef\xbf\xbd bytessurvivor"))
      << "each invalid byte shows as U+FFFD\n" << screenText();
  ASSERT_TRUE(waitIdle()) << screenText();
  send("three");
  ASSERT_TRUE(waitText("before long")) << screenText();
  ASSERT_TRUE(waitText("a line of the reply was longer than 1 MiB")) << screenText();
  ASSERT_TRUE(waitIdle()) << screenText();
  send("four");
  ASSERT_TRUE(waitText("error: the API sent a reply this build cannot read", 20s)) << screenText();
  EXPECT_FALSE(screen->contains("never seen"));

  // 5. A stream of nothing the client can decode: said so, and no empty
  // record goes into the history.
  service.push(std::move(standin::eventStream({"data: {not json\n\n", sseEvent("[DONE]")}).forTurn()));
  ASSERT_TRUE(waitIdle()) << screenText();
  send("five");
  ASSERT_TRUE(waitText("the service sent an empty reply.")) << screenText();

  // The sixth request carries every exchange in order, nothing twice.
  service.push(std::move(standin::textStream({"done"}).forTurn()));
  ASSERT_TRUE(waitIdle()) << screenText();
  send("six");
  ASSERT_TRUE(waitText("done")) << screenText();
  ASSERT_TRUE(waitUntil([&] { return turnRequests().size() >= 6; }));
  auto msgs = turnMessages(5);
  std::vector<std::pair<std::string, std::string>> want = {
      {"user", "one"},   {"assistant", "cut off"},     {"user", "two"},
      {"assistant", "bad \xef\xbf\xbd\xef\xbf\xbd bytessurvivor"}, {"user", "three"},
      {"assistant", "before long"}, {"user", "four"}, {"user", "five"}, {"user", "six"}};
  ASSERT_EQ(msgs.size(), want.size() + 1) << "system prompt plus the exchanges";
  EXPECT_EQ(msgs[0].first, "system");
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(msgs[i + 1], want[i]) << "message " << i + 1;
  quit();
}

TEST_F(Faults, ErrorStormsAndARefusedConnectionEndInOneErrorEach) {
  startSignedIn();
  service.push(titleReply());
  service.push(std::move(standin::whole(429, R"({"error":"slow down"})").forTurn()));
  service.push(std::move(standin::whole(503, "").forTurn()));
  service.push(std::move(standin::whole(500, R"({"error":{"message":"melted"}})").forTurn()));
  send("storm");
  ASSERT_TRUE(waitText("error: melted", 15s)) << screenText();
  EXPECT_FALSE(screen->contains("slow down"));
  // Ready for the next line at once.
  type("still here");
  ASSERT_TRUE(waitText("still here")) << screenText();
  quit();

  // Nothing listens on the port the service is pointed at.
  standin::RefusingPort refusing;
  ASSERT_TRUE(refusing.ok());
  auto o = options(80, 24);
  o.env["VELMAR_BASE_URL"] = refusing.baseURL();
  startWith(o);
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  send("anyone there");
  ASSERT_TRUE(waitText("error: ", 15s)) << screenText();
  type("/");
  ASSERT_TRUE(waitText("/keys")) << screenText();
  type(key::esc);
  quit();
}

// A reply as an event stream of fragments of at most 64 KiB, so that no
// event line comes near the line limit however long the reply is.
// With `toks` at 0 or more, the stream reports that many completion tokens.
Reply longReply(const std::string& text, int64_t toks = -1) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < text.size(); i += 65536)
    pieces.push_back(sseEvent(deltaPayload(text.substr(i, 65536))));
  if (toks >= 0)
    pieces.push_back(sseEvent(R"({"choices":[],"usage":{"completion_tokens":)" +
                              std::to_string(toks) + "}}"));
  pieces.push_back(sseEvent("[DONE]"));
  return std::move(standin::eventStream(std::move(pieces)).forTurn());
}

std::string toolBlock(const nlohmann::json& call) {
  return "```tool\n" + call.dump() + "\n```\n";
}

// The tool output that the n-th turn request carries back ("" when none).
std::string toolOutputOf(const std::vector<std::pair<std::string, std::string>>& msgs) {
  if (msgs.empty() || msgs.back().first != "user") return "";
  const std::string& c = msgs.back().second;
  return c.rfind("Tool output:\n", 0) == 0 ? c : "";
}

TEST_F(Faults, AbsurdToolRequestsAreBoundedAndTheProgramStaysUsable) {
  startSignedIn();
  service.push(titleReply());
  // A tool block with broken JSON asks for nothing.
  service.push(longReply("let me try\n```tool\n{\"tool\": \"bash\", \"cmd\": \"echo hi\"\n```\n"));
  send("broken");
  ASSERT_TRUE(waitText("let me try")) << screenText();
  ASSERT_TRUE(waitUntil([&] { return turnRequests().size() == 1; }));

  // A thousand calls in one reply: every one runs, the output sent back is
  // capped, and keys still work meanwhile.
  std::string many = "reading\n";
  for (int i = 0; i < 1000; ++i)
    many += toolBlock({{"tool", "read"}, {"path", "missing-" + std::to_string(i)}});
  service.push(longReply(many));
  service.push(longReply("read them all"));
  ASSERT_TRUE(waitIdle()) << screenText();
  send("many");
  type("x");
  ASSERT_TRUE(waitText("read them all", 30s)) << screenText();
  auto msgs = turnMessages(2);
  std::string out = toolOutputOf(msgs);
  ASSERT_FALSE(out.empty()) << "the step's output went back";
  EXPECT_LE(out.size(), std::string("Tool output:\n").size() + 6000 +
                            std::string("\n\xe2\x80\xa6[truncated]").size());
  EXPECT_NE(out.find("missing-0"), std::string::npos);

  quit();
}

TEST_F(Faults, HugeOutputAndTreacherousPathsAreHandled) {
  startSignedIn();
  service.push(titleReply());
  // A command that prints 100 MB, a write of 10 MB, and paths that lead out
  // of the folder, into devices and FIFOs.
  ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
  fs::create_directories(root / "outside");
  fs::create_symlink(root / "outside", work / "door");
  std::string odd = "doing odd things\n";
  // The output sent back is capped, so the calls whose answers are checked
  // come first.
  odd += toolBlock({{"tool", "write"}, {"path", "../escape.txt"}, {"content", "x"}});
  odd += toolBlock({{"tool", "write"}, {"path", "door/escape.txt"}, {"content", "x"}});
  odd += toolBlock({{"tool", "read"}, {"path", "pipe"}});
  odd += toolBlock({{"tool", "read"}, {"path", "/dev/zero"}});
  odd += toolBlock({{"tool", "bash"}, {"cmd", "head -c 100000000 /dev/zero | tr '\\0' y"}});
  service.push(longReply(odd));
  service.push(longReply("odd things done"));
  send("odd");
  ASSERT_TRUE(waitText("odd things done", 30s)) << screenText();
  EXPECT_FALSE(fs::exists(root / "escape.txt"));
  EXPECT_FALSE(fs::exists(root / "outside" / "escape.txt"));
  std::string out = toolOutputOf(turnMessages(1));
  EXPECT_NE(out.find("\xe2\x80\xa6[truncated]"), std::string::npos) << out.substr(0, 300);
  EXPECT_NE(out.find("refusing to write outside working directory: ../escape.txt"),
            std::string::npos);
  EXPECT_NE(out.find("refusing to write outside working directory: door/escape.txt"),
            std::string::npos);
  EXPECT_NE(out.find("read pipe: not a regular file"), std::string::npos);
  // The audit log holds one whole line per shell run and write: the one
  // command; the refused writes wrote nothing.
  const auto records = auditRecords();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0].is_object());
  EXPECT_EQ(records[0].value("tool", ""), "bash");
  EXPECT_EQ(records[0].value("arg", ""), "head -c 100000000 /dev/zero | tr '\\0' y");
  quit();
}

TEST_F(Faults, ATenMegabyteWriteArrivesWholeAndTheNextTurnGoesOn) {
  startSignedIn();
  service.push(titleReply());
  const std::string big(10u << 20, 'w');
  // The service's own count keeps the day's budget for the next turn; the
  // estimate of 10 MB of text would use it up.
  service.push(
      longReply(toolBlock({{"tool", "write"}, {"path", "big.txt"}, {"content", big}}), 900));
  service.push(longReply("written"));
  send("write big");
  ASSERT_TRUE(waitText("written", 30s)) << screenText();
  EXPECT_EQ(fs::file_size(work / "big.txt"), big.size());
  EXPECT_NE(toolOutputOf(turnMessages(1)).find("wrote 10485760 bytes to big.txt"),
            std::string::npos);
  quit();
}

// ---- the user ------------------------------------------------------------

TEST_F(Faults, PastesResizeStormsAndKeysByteByByte) {
  startSignedIn();
  // A paste of one megabyte lands in the input line as one chip.
  type("\x1b[200~" + std::string(1u << 20, 'p') + "\x1b[201~");
  type("END");
  ASSERT_TRUE(waitText("[pasted 1 line \xc2\xb7 1.0 MB]END", 20s)) << screenText();

  // Control characters and escape sequences in a paste are shown, never
  // obeyed: no title change, no colour, no bell from the pasted bytes.
  const size_t mark = proc.output().size();
  type("\x1b[200~ ev\x1b]0;pwned\x07il\x1b[31mred\x1b[2Jx\x08\x0e\x9b" "6n\x1b[201~");
  ASSERT_TRUE(waitText("ev^[]0;pwned^Gil^[[31mred^[[2Jx^H^N", 10s)) << screenText();
  const std::string after = proc.output().substr(mark);
  for (std::string_view bad : {std::string_view("\x1b]0;pwned"), std::string_view("\x1b[31mred"),
                               std::string_view("\x07"), std::string_view("\x0e"),
                               std::string_view("\xc2\x9b")})
    EXPECT_EQ(after.find(bad), std::string::npos) << "raw bytes reached the terminal: " << shown(bad);

  // A storm of window sizes ends in a frame of the last one.
  for (int i = 0; i < 60; ++i) resize(40 + (i * 7) % 90, 10 + (i * 3) % 30);
  resize(100, 30);
  // The meter and the status row keep their place around the input.
  ASSERT_TRUE(waitUntil([&] {
    return screen->row(0) == std::string(83, ' ') + "\xe2\x97\x86 35000 / 35k" &&
           screen->findRow("6n") > 0 && screen->findRow("Build \xc2\xb7") > screen->findRow("6n");
  })) << screenText();

  // Keys that arrive a byte at a time are still whole keys: a character of
  // two bytes, and an arrow key in pieces (taken apart it would be escape,
  // which quits, and two characters).
  // Each piece goes once the program has read the one before, so every
  // piece comes by a read of its own, well within the time an unfinished
  // key waits for the rest.
  type("ab");
  for (const std::string piece : {"\xc3", "\xa9", "\x1b[", "D", "X"}) {
    ASSERT_TRUE(waitInputRead()) << screenText();
    type(piece);
  }
  // ← moved the cursor back over the character: X lands before it.
  ASSERT_TRUE(waitText("abX\xc3\xa9")) << screenText();
  EXPECT_FALSE(screen->contains("[D")) << screenText();
  quit();
}

// ---- the key ----------------------------------------------------------------

TEST_F(Faults, TheKeyIsNeverShownNorWrittenAnywhereButTheConfig) {
  startSignedIn();
  service.push(titleReply());
  // A service that quotes the key back in its error, and a model that reads
  // the config file and repeats what it found.
  service.push(std::move(
      standin::whole(400, R"({"error":"key )" + validKey + R"( is not allowed here"})").forTurn()));
  service.push(longReply(toolBlock({{"tool", "bash"}, {"cmd", "cat ~/.velmar/config.json"}})));
  service.push(longReply("your key is " + validKey));
  send("first");
  ASSERT_TRUE(waitText("is not allowed here")) << screenText();
  ASSERT_TRUE(waitIdle()) << screenText();
  send("/keys");
  ASSERT_TRUE(waitText(maskedKey + "  \xc2\xb7 127.0.0.1")) << screenText();
  send("second");
  ASSERT_TRUE(waitText("your key is")) << screenText();
  ASSERT_TRUE(waitIdle()) << screenText();
  send("/copy");
  ASSERT_TRUE(waitText("last reply:")) << screenText();
  quit();

  const std::string out = proc.output();
  const size_t at = out.find(validKey);
  EXPECT_EQ(at, std::string::npos) << "the key reached the terminal: "
                                   << shown(out.substr(at < 60 ? 0 : at - 60, 140));
  // A key cut by the layout would show its middle part.
  EXPECT_EQ(proc.output().find(validKey.substr(10, 12)), std::string::npos);
  for (const auto& [path, content] : writtenFiles())
    EXPECT_EQ(content.find(validKey), std::string::npos) << "the key was written to " << path;
}

// ---- the process and the disk ---------------------------------------------

TEST_F(Faults, ADataFolderThatCannotBeCreatedIsNoReasonToStop) {
  // HOME is a file: nothing can be made below it.
  const fs::path fileHome = root / "not-a-folder";
  std::ofstream(fileHome) << "x";
  auto o = options(80, 24);
  o.env["HOME"] = fileHome.string();
  startWith(o);
  ASSERT_TRUE(waitText("api key  >")) << screenText();
  send(validKey);
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  service.push(titleReply());
  service.push(longReply(toolBlock({{"tool", "bash"}, {"cmd", "echo ran"}})));
  service.push(longReply("still fine"));
  send("hello");
  ASSERT_TRUE(waitText("still fine")) << screenText();
  ASSERT_TRUE(waitIdle()) << screenText();
  send("/keys");
  ASSERT_TRUE(waitText(maskedKey + "  \xc2\xb7 127.0.0.1")) << screenText();
  quit();
  EXPECT_EQ(readFile(fileHome), "x");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A state file that is a FIFO (opening it for reading would wait for a
// writer forever), a folder, or far too big: the start never hangs; the
// program stays usable, and a turn still goes through and ends, but for
// config.json, which stops the start.
TEST_F(Faults, UnreadableStateFilesNeverHangTheStart) {
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const auto folder = [](const fs::path& p) { fs::create_directories(p); };
  const auto huge = [](const fs::path& p) {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << std::string((16 << 20) + 1, ' ');
  };
  struct Case {
    const char* file;
    const char* kind;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"config.json", "FIFO", fifo},     {"config.json", "folder", folder},
      {"config.json", "oversized", huge}, {"usage.json", "FIFO", fifo},
      {"usage.json", "folder", folder},   {"usage.json", "oversized", huge},
      {"state.lock", "FIFO", fifo},      {"state.lock", "folder", folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " is a " + c.kind);
    std::error_code ec;
    fs::remove_all(dataDir(), ec);
    const bool keyReadable = std::string_view(c.file) != "config.json";
    if (keyReadable) {
      saveKey();
    } else {
      fs::create_directories(dataDir());
      if (std::string_view(c.kind) == "oversized") saveKey();
    }
    c.make(dataFile(c.file));
    start();
    if (!keyReadable) {
      // It may hold the sandbox's mode: the start stops rather than take
      // it for empty.
      const auto st = proc.waitExit(10s);
      ASSERT_TRUE(st.has_value()) << "the program did not stop; " << screenText();
      EXPECT_TRUE(st->exited && st->code == 2) << st->code;
      EXPECT_NE(proc.output().find("config.json cannot be read ("), std::string::npos)
          << proc.output();
      continue;
    }
    ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
    service.push(titleReply());
    service.push(longReply("turn went through"));
    send("hello");
    ASSERT_TRUE(waitText("turn went through")) << screenText();
    ASSERT_TRUE(waitIdle()) << screenText();
    quit();
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace e2e
