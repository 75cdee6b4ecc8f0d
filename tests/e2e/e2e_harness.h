// Whole-program tests: the real velmar binary in a pseudo-terminal, drawn
// into a headless screen, talking to the stand-in service on 127.0.0.1, with
// HOME and the working directory in a temporary folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/golden.h"
#include "support/orphans.h"
#include "support/pty_process.h"
#include "support/standin.h"
#include "support/temp_home.h"
#include "support/vterm_screen.h"
#include "support/wait.h"

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const std::string velmarPath = std::string(VELMAR_BINARY_DIR) + "/velmar";
inline const std::string validKey = "vk-velmar-e2eKEY_0123456789-abcdefWXYZ";
inline const std::string maskedKey = "vk-velmar-\xe2\x80\xa6WXYZ";

// The modes the program switches on for the full-screen interface.
inline constexpr std::string_view altScreenOn = "\x1b[?1049h";
inline constexpr std::string_view altScreenOff = "\x1b[?1049l";
inline constexpr std::string_view mouseOn = "\x1b[?1002h";
inline constexpr std::string_view mouseOff = "\x1b[?1002l";
inline constexpr std::string_view sgrMouseOff = "\x1b[?1006l";
inline constexpr std::string_view pasteOff = "\x1b[?2004l";
inline constexpr std::string_view cursorShow = "\x1b[?25h";

// Keys as a terminal sends them.
namespace key {
inline constexpr std::string_view enter = "\r";
inline constexpr std::string_view esc = "\x1b";
inline constexpr std::string_view ctrlC = "\x03";
inline constexpr std::string_view ctrlL = "\x0c";
inline constexpr std::string_view backspace = "\x7f";
inline constexpr std::string_view tab = "\t";
inline constexpr std::string_view up = "\x1b[A";
inline constexpr std::string_view down = "\x1b[B";
inline constexpr std::string_view right = "\x1b[C";
inline constexpr std::string_view left = "\x1b[D";
inline constexpr std::string_view pgUp = "\x1b[5~";
inline constexpr std::string_view pgDown = "\x1b[6~";
}  // namespace key

// Escape bytes made visible for failure messages.
inline std::string shown(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\x1b') {
      out += "\\e";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\n') {
      out += "^" + std::string(1, static_cast<char>(c + 64));
    } else {
      out += c;
    }
  }
  return out;
}

using testsupport::modeOf;
using testsupport::readFile;

inline bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A mouse event in SGR form; column and row count from 0 like the screen's.
inline std::string mousePress(int col, int row, int button = 0) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col + 1) + ";" +
         std::to_string(row + 1) + "M";
}
inline std::string mouseRelease(int col, int row, int button = 0) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col + 1) + ";" +
         std::to_string(row + 1) + "m";
}
inline std::string wheelUp(int col, int row) { return mousePress(col, row, 64); }
inline std::string wheelDown(int col, int row) { return mousePress(col, row, 65); }

// A streamed reply of `fragments` (and a usage event with `toks`) held at
// gate `gate` after fragment `after` until the test releases it, so a test
// can look at it mid-way for as long as it needs.
inline standin::Reply heldStream(const std::vector<std::string>& fragments, int64_t toks,
                                 size_t after, std::string gate) {
  standin::Reply r = standin::textStream(fragments, toks);
  // Step 0 is the status and headers; step k + 1 carries fragment k.
  if (after + 2 < r.steps.size()) r.gates[after + 2] = std::move(gate);
  return r;
}

// Today's date as the program keys its usage count.
inline std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// One whole-program session: a temporary folder holding HOME and the working
// directory, the stand-in service, the running program and its screen.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the program's tools leave behind when it is killed ends with the
    // test, not after it.
    testsupport::adoptOrphans();
    ASSERT_TRUE(sandbox.ok());
    root = sandbox.root();
    home = sandbox.home();
    work = sandbox.work();
    ASSERT_TRUE(fs::exists(velmarPath)) << "build the velmar target first";
    ASSERT_TRUE(service.ok()) << "the stand-in service could not listen";
  }

  void TearDown() override {
    if (proc.running()) proc.kill();
    testsupport::endChildren();
    service.stop();
  }

  fs::path dataDir() const { return sandbox.dataDir(); }
  fs::path dataFile(const std::string& name) const { return sandbox.dataFile(name); }

  // A saved sign-in so the program opens without asking (and with `extra`
  // members, such as a saved model or effort).
  void saveKey(const std::string& k = validKey, const std::string& extra = "") {
    fs::create_directories(dataDir());
    ::chmod(dataDir().c_str(), 0700);
    ASSERT_TRUE(testsupport::writeFile(dataFile("config.json"),
                                       R"({"auth":{"email":"","key":")" + k + R"("})" + extra + "}",
                                       0600));
  }

  nlohmann::json dataJson(const std::string& name) const {
    return nlohmann::json::parse(readFile(dataFile(name)), nullptr, false);
  }

  // The audit log, one decoded record per line.
  std::vector<nlohmann::json> auditRecords() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(readFile(dataFile("audit.log")));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
  }

  testsupport::PtyOptions options(int cols, int rows) const {
    testsupport::PtyOptions o;
    o.argv = {velmarPath};
    o.env = {{"HOME", home.string()},
             {"VELMAR_BASE_URL", service.baseURL()},
             {"TERM", "xterm-256color"},
             {"COLORTERM", "truecolor"},
             {"LANG", "C.UTF-8"}};
    // Requests go straight to the stand-in on 127.0.0.1.
    o.unsetEnv = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                  "all_proxy", "NO_COLOR"};
    o.cwd = work.string();
    o.cols = cols;
    o.rows = rows;
    return o;
  }

  // Starts the program with a fresh screen of that size.
  void start(int cols = 80, int rows = 24) { startWith(options(cols, rows)); }
  void startWith(const testsupport::PtyOptions& o) {
    proc = testsupport::PtyProcess();
    pending_.clear();
    screen = std::make_unique<testsupport::VtermScreen>(o.rows, o.cols);
    auto err = proc.start(o);
    ASSERT_FALSE(err.has_value()) << *err;
    before = proc.initialSettings();
  }

  // Starts with a saved key and waits for the home screen.
  void startSignedIn(int cols = 80, int rows = 24) {
    saveKey();
    start(cols, rows);
    ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  }

  // Feeds the screen what the program wrote, whole frames only: a frame is
  // drawn between the begin and end marks of synchronized output, and a
  // screen read half-way through one would show a mix of two frames.
  void pump(std::chrono::milliseconds wait) {
    pending_ += proc.read(wait);
    static constexpr std::string_view begin = "\x1b[?2026h", end = "\x1b[?2026l";
    size_t cut = pending_.size();
    const size_t lastBegin = pending_.rfind(begin);
    if (lastBegin != std::string::npos && pending_.find(end, lastBegin) == std::string::npos) cut = lastBegin;
    screen->feed(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
  }
  // Feeds everything still held back (once the program has ended).
  void flush() {
    pending_ += proc.read(0ms);
    screen->feed(pending_);
    pending_.clear();
  }

  // Waits (bounded) until `pred` holds on the screen.
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    return testsupport::waitUntil(
        [&] {
          pump(0ms);
          return pred();
        },
        timeout, [&](std::chrono::milliseconds slice) { pump(slice); });
  }
  bool waitText(std::string_view s, std::chrono::milliseconds timeout = 10s) {
    return waitUntil([&] { return screen->contains(s); }, timeout);
  }
  bool waitGone(std::string_view s, std::chrono::milliseconds timeout = 10s) {
    return waitUntil([&] { return !screen->contains(s); }, timeout);
  }
  // Waits until the stand-in has served `n` requests in all.
  bool waitRequests(size_t n) { return service.waitRequests(n, 10000ms); }

  // A program that no longer reads its input makes the rest of the test
  // meaningless: the test stops here, not at its next check.
  void type(std::string_view bytes) {
    if (!proc.write(bytes)) throw std::runtime_error("the program took no more input; " + screenText());
  }
  // Types a line on either screen and sends it.
  void send(std::string_view line) {
    type(line);
    type(key::enter);
  }

  // Waits until every key and mouse event sent so far has been handled: the
  // program takes input in order, so once a marker typed after them shows
  // in the chat input box, they are all done. The marker is removed again.
  void settle() {
    type("\xc2\xa7");
    ASSERT_TRUE(waitText("\xe2\x96\x8c \xc2\xa7")) << screenText();
    type(key::backspace);
    ASSERT_TRUE(waitGone("\xe2\x96\x8c \xc2\xa7")) << screenText();
  }

  // The turn requests (not the title requests) the stand-in received.
  std::vector<standin::Request> turnRequests() const {
    std::vector<standin::Request> out;
    for (auto& r : service.requests())
      if (!r.isTitle()) out.push_back(r);
    return out;
  }

  // The screen, and what the stand-in was asked, for a failure's message.
  std::string screenText() const { return "screen:\n" + screen->text() + requestLog(); }
  std::string requestLog() const {
    std::string out = "\nstand-in requests:";
    for (const auto& r : service.requests())
      out += "\n  " + r.method + " " + r.path + (r.isTitle() ? " (title)" : "") + ", " +
             std::to_string(r.body.size()) + " bytes";
    return out;
  }

  // Resizes the window and the headless screen alike.
  void resize(int cols, int rows) {
    screen->resize(rows, cols);
    ASSERT_TRUE(proc.resize(cols, rows));
  }

  // The end of what the program wrote, controls shown quoted: where it says
  // why it failed.
  std::string lastWords() const {
    const std::string_view out = proc.output();
    return testsupport::quoteControls(out.substr(out.size() > 600 ? out.size() - 600 : 0));
  }

  // Waits for the program to end by itself and checks it left the terminal
  // as it found it: main screen, cursor shown, mouse and paste modes off,
  // the same line discipline.
  void expectExitAndRestored(bool bySignal = false, int sig = 0) {
    auto st = proc.waitExit(10s);
    ASSERT_TRUE(st.has_value()) << "the program did not exit; " << screenText();
    if (bySignal) {
      EXPECT_TRUE((st->signaled && st->signal == sig) || (st->exited && st->code == 128 + sig))
          << "exited " << st->exited << " code " << st->code << " signal " << st->signal;
    } else {
      EXPECT_TRUE(st->exited);
      EXPECT_EQ(st->code, 0) << "the program's last words: " << lastWords();
    }
    expectRestored();
  }

  void expectRestored() {
    flush();
    const std::string& out = proc.output();
    SCOPED_TRACE("output ends: " + shown(out.substr(out.size() > 200 ? out.size() - 200 : 0)));
    EXPECT_FALSE(screen->altScreen()) << "still on the alternate screen";
    EXPECT_TRUE(screen->cursorVisible()) << "cursor left hidden";
    // Each mode switched on was switched off again, after its last switch-on.
    auto offAfterOn = [&](std::string_view on, std::string_view off) {
      auto lastOn = out.rfind(on);
      if (lastOn == std::string::npos) return true;
      auto lastOff = out.rfind(off);
      return lastOff != std::string::npos && lastOff > lastOn;
    };
    EXPECT_TRUE(offAfterOn(mouseOn, mouseOff)) << "mouse reporting left on";
    EXPECT_TRUE(offAfterOn("\x1b[?1006h", sgrMouseOff)) << "SGR mouse left on";
    EXPECT_TRUE(offAfterOn("\x1b[?2004h", pasteOff)) << "bracketed paste left on";
    EXPECT_TRUE(offAfterOn(altScreenOn, altScreenOff)) << "alternate screen left on";
    termios after{};
    ASSERT_EQ(tcgetattr(proc.masterFd(), &after), 0);
    EXPECT_TRUE(sameSettings(before, after)) << "line discipline not restored";
  }

  testsupport::TempHome sandbox{"e2e"};
  fs::path root, home, work;
  standin::Server service;
  testsupport::PtyProcess proc;
  std::unique_ptr<testsupport::VtermScreen> screen;
  termios before{};

 private:
  std::string pending_;  // output held back until its frame is complete
};

}  // namespace e2e
