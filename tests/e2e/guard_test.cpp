// What outside text can do to the screen, tried on the real program: quote
// the key in pieces, hide or reorder text with invisible characters, and
// flood the program with a reply far larger than it will keep.
#include <signal.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

class Guard : public Session {
 protected:
  // The first 12-character piece of the key among all the program wrote to
  // the terminal, or "".
  std::string keyPieceShown() const {
    const std::string& out = proc.output();
    for (size_t i = 0; i + 12 <= validKey.size(); ++i)
      if (out.find(validKey.substr(i, 12)) != std::string::npos) return validKey.substr(i, 12);
    return "";
  }
};

std::string toolBlock(const nlohmann::json& call) {
  return "\n```tool\n" + call.dump() + "\n```\n";
}

// Lines of prose, `bytes` in all.
std::vector<std::string> proseFragments(size_t bytes) {
  std::vector<std::string> out;
  size_t total = 0;
  for (int i = 0; total < bytes; ++i) {
    std::string line = "Line " + std::to_string(i) +
                       ": the quick brown fox jumps over the lazy dog, and then it naps.\n";
    total += line.size();
    out.push_back(std::move(line));
  }
  return out;
}

// The key split by bold markup, cut off at the edge of a tool's output, and
// cut short in a session title: no 12 characters of it ever reach the
// terminal, on any frame.
TEST_F(Guard, NoPieceOfTheKeyReachesTheScreen) {
  const std::string starred =
      validKey.substr(0, 20) + "**" + validKey.substr(20, 10) + "**" + validKey.substr(30);
  // Forty lines of 99 bytes put the key read from the config file across the
  // output's 4,000-byte edge.
  const std::string readKey = "printf '%098d\\n' $(seq 1 40); cat \"$HOME/.velmar/config.json\"";
  service.push(standin::chatReply("Deploy Notes For " + validKey).forTitle());
  service.push(standin::textStream({"Found " + starred + " in your settings." +
                                    toolBlock({{"tool", "bash"}, {"cmd", readKey}})},
                                   20)
                   .forTurn());
  service.push(standin::textStream({"Done."}, 5).forTurn());

  startSignedIn(100, 60);
  send("where is my key");
  ASSERT_TRUE(waitText("Done.")) << screenText();
  ASSERT_TRUE(waitGone("thinking")) << screenText();
  EXPECT_TRUE(screen->contains("Found " + maskedKey + " in your settings.")) << screenText();
  // The tool card opened: its last rows, where the output was cut, on screen.
  type(key::right);
  ASSERT_TRUE(waitText("\xe2\x80\xa6[truncated]")) << screenText();
  EXPECT_TRUE(screen->contains("\"key\":\"vk-velmar-")) << screenText();
  send("/sid");
  ASSERT_TRUE(waitText("title Deploy Notes For " + maskedKey)) << screenText();

  EXPECT_EQ(keyPieceShown(), "") << "a piece of the key reached the terminal";
  type(key::ctrlC);
  expectExitAndRestored();
}

// A line typed with the key in it: the screen and the history file showed
// it masked, but both request bodies carried it whole. Now neither the turn
// nor the title request holds a piece of it, and a note says so, once.
TEST_F(Guard, TheKeyTypedInALineIsSentMasked) {
  service.push(standin::chatReply("Key Talk").forTitle());
  service.push(standin::textStream({"Noted."}, 3).forTurn());
  service.push(standin::textStream({"Noted again."}, 3).forTurn());
  startSignedIn(120, 40);
  send("my key is " + validKey + " keep it");
  ASSERT_TRUE(waitText("Noted.")) << screenText();
  ASSERT_TRUE(waitGone("thinking")) << screenText();
  send("and again " + validKey);
  ASSERT_TRUE(waitText("Noted again.")) << screenText();
  ASSERT_TRUE(waitGone("thinking")) << screenText();

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    for (size_t i = 0; i + 12 <= validKey.size(); ++i)
      EXPECT_EQ(r.body.find(validKey.substr(i, 12)), std::string::npos) << r.body;
  }
  const nlohmann::json last = turnRequests().back().json()["messages"];
  EXPECT_EQ(last[1]["content"], "my key is " + maskedKey + " keep it");
  const std::string shown = screenText();
  const size_t note = shown.find("is sent masked");
  EXPECT_NE(note, std::string::npos) << shown;
  EXPECT_EQ(shown.find("is sent masked", note + 1), std::string::npos) << "told once: " << shown;
  type(key::ctrlC);
  expectExitAndRestored();
}

// Characters that show as nothing or turn the text around show as
// placeholders, and never reach the terminal themselves.
TEST_F(Guard, InvisibleAndReorderingCharactersShowAsPlaceholders) {
  const std::string rlo = "\xe2\x80\xae";   // U+202E
  const std::string zwsp = "\xe2\x80\x8b";  // U+200B
  const std::string fsi = "\xe2\x81\xa8";   // U+2068
  service.push(standin::chatReply("Odd Names").forTitle());
  service.push(standin::textStream({"Open invoice" + rlo + "gnp.exe now; r" + zwsp + "m is " + fsi +
                                    "safe."},
                                   5)
                   .forTurn());
  startSignedIn(80, 24);
  send("list the files");
  ASSERT_TRUE(waitText("Open invoice\xef\xbf\xbdgnp.exe now; r\xef\xbf\xbdm is \xef\xbf\xbdsafe."))
      << screenText();
  for (const auto& c : {rlo, zwsp, fsi})
    EXPECT_EQ(proc.output().find(c), std::string::npos) << "a format character reached the terminal";
  type(key::ctrlC);
  expectExitAndRestored();
}

// A reply of 20 MiB is read up to 16 MiB, then cut with a note; the program
// stays usable.
TEST_F(Guard, AHugeStreamIsCutWithANote) {
  service.push(standin::chatReply("Flood").forTitle());
  service.push(standin::textStream(proseFragments(20u << 20), 5).forTurn());
  startSignedIn(80, 24);
  send("flood me");
  ASSERT_TRUE(waitText("the reply went past 16 MiB and was cut here", 180s)) << screenText();
  ASSERT_TRUE(waitGone("thinking", 60s)) << screenText();
  // Its estimate, some four million tokens, is charged as one day's budget
  // with a note that says so.
  ASSERT_TRUE(waitText("more than a day's budget")) << screenText();
  send("/cwd");
  ASSERT_TRUE(waitText(work.filename().string())) << screenText();
  type(key::ctrlC);
  expectExitAndRestored();
}

// While a flood streams in, ctrl+c and an ending signal still end the program.
TEST_F(Guard, AFloodDoesNotHoldBackCtrlCOrSignals) {
  for (int sig : {0, SIGTERM}) {
    SCOPED_TRACE(sig == 0 ? "ctrl+c" : "SIGTERM");
    service.push(standin::chatReply("Flood").forTitle());
    service.push(standin::textStream(proseFragments(16u << 20), 5).forTurn());
    startSignedIn(80, 24);
    send("flood me");
    ASSERT_TRUE(waitText("the lazy dog", 60s)) << screenText();
    // The terminal is given back at once; the exit then waits for the
    // session to keep what streamed, megabytes of it, which a loaded machine
    // takes its time over.
    if (sig == 0) {
      type(key::ctrlC);
      expectExitAndRestored(false, 0, 60s);
    } else {
      ASSERT_TRUE(proc.signal(sig));
      expectExitAndRestored(/*bySignal=*/true, sig, 60s);
    }
  }
}

}  // namespace
}  // namespace e2e
