// Saves are made beside the interface, never in its way: while another copy
// of the program holds the state lock, keys are still answered at once, and
// the files hold what was chosen and sent as soon as the lock is let go.
// What is still to be saved when the program ends is saved before it exits.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "e2e_harness.h"

namespace e2e {
namespace {

// state.lock held as another copy of the program holds it while it saves.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_;
  bool held_ = false;
};

class Saves : public Session {
 protected:
  // The chat screen's input box with `text` in it.
  bool waitInput(std::string_view text) { return waitText("\xe2\x96\x8c " + std::string(text)); }
  std::string savedModel() const { return dataJson("config.json").value("model", ""); }
  void chooseSecondModel() {
    send("/model");
    ASSERT_TRUE(waitText("  Select model   1/2")) << screenText();
    type(key::down);
    type(key::enter);
    ASSERT_TRUE(waitText("model \xe2\x86\x92 velmar-x0.5")) << screenText();
  }
};

TEST_F(Saves, KeysAreAnsweredWhileAnotherCopyHoldsTheStateLock) {
  service.push(std::move(standin::chatReply("Held Lock").forTitle()));
  service.push(std::move(standin::textStream({"Answer while held."}, 3).forTurn()));
  startSignedIn();
  HeldLock lock(dataFile("state.lock"));
  ASSERT_TRUE(lock.held());

  chooseSecondModel();
  const auto typed = std::chrono::steady_clock::now();
  type("k");
  ASSERT_TRUE(waitInput("k")) << screenText();
  EXPECT_LT(std::chrono::steady_clock::now() - typed, 300ms) << "the key waited for the save";
  EXPECT_EQ(savedModel(), "") << "the choice is saved under the lock, once it is let go";
  type(key::backspace);

  send("a line while held");
  ASSERT_TRUE(waitText("Answer while held.")) << screenText();
  lock.release();
  EXPECT_TRUE(waitUntil([&] { return savedModel() == "velmar-x0.5"; }))
      << readFile(dataFile("config.json"));
  EXPECT_TRUE(waitUntil([&] {
    return readFile(dataFile("history")).find("\"a line while held\"\n") != std::string::npos;
  })) << readFile(dataFile("history"));
  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(Saves, WhatIsLeftToSaveAtTheEndIsSavedBeforeTheProgramExits) {
  startSignedIn();
  HeldLock lock(dataFile("state.lock"));
  ASSERT_TRUE(lock.held());
  chooseSecondModel();
  type(key::ctrlC);
  // The program gives the terminal back, then waits for the lock to save.
  ASSERT_TRUE(waitUntil([&] { return !screen->altScreen(); }, 1s)) << lastWords();
  ASSERT_FALSE(proc.waitExit(200ms).has_value()) << "the program ended before its save";
  lock.release();
  expectExitAndRestored();
  EXPECT_EQ(savedModel(), "velmar-x0.5");
  EXPECT_EQ(readFile(dataFile("history")), "\"/model\"\n");
}

// A save cut short by a crash leaves its temporary file beside the state
// file; the next start removes it (it may hold the key), and leaves alone
// what only looks like one.
TEST_F(Saves, TheStartRemovesWhatACrashedSaveLeftBehind) {
  saveKey();
  const std::vector<std::string> leftovers = {".config.json.tmp.a1b2c3d4", ".usage.json.tmp.xyz78900"};
  const std::vector<std::string> kept = {".other.json.tmp.abcdefgh", "config.json.tmp.abcdefgh"};
  for (const auto& n : leftovers) std::ofstream(dataFile(n)) << R"({"auth":{"key":"secret"}})";
  for (const auto& n : kept) std::ofstream(dataFile(n)) << "x";
  start();
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  for (const auto& n : leftovers) EXPECT_FALSE(fs::exists(dataFile(n))) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dataFile(n))) << n;
  type(key::ctrlC);
  expectExitAndRestored();
}

}  // namespace
}  // namespace e2e
