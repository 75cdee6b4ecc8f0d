// Whole-program tests: the real velmar binary in a pseudo-terminal, drawn
// into a headless screen, talking to the stand-in service on 127.0.0.1, with
// HOME and the working directory in a temporary folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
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

extern const std::string velmarPath;
extern const std::string validKey;
extern const std::string maskedKey;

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
std::string shown(std::string_view s);

using testsupport::modeOf;
using testsupport::readFile;

bool sameSettings(const termios& a, const termios& b);
// Running, and not a zombie waiting for its parent.
bool running(pid_t pid);
// The process id a test's command wrote to `file` with its line end; 0 until
// the whole line is there.
pid_t pidIn(const fs::path& file);

// A mouse event in SGR form; column and row count from 0 like the screen's.
std::string mousePress(int col, int row, int button = 0);
std::string mouseRelease(int col, int row, int button = 0);
std::string wheelUp(int col, int row);
std::string wheelDown(int col, int row);

// A streamed reply of `fragments` (and a usage event with `toks`) held at
// gate `gate` after fragment `after` until the test releases it, so a test
// can look at it mid-way for as long as it needs.
standin::Reply heldStream(const std::vector<std::string>& fragments, int64_t toks, size_t after,
                          std::string gate);

// The names of the program's own variables (VELMAR_*) in this process's
// environment.
std::vector<std::string> ownVariables();

// Today's date as the program keys its usage count.
std::string today();

// One whole-program session: a temporary folder holding HOME and the working
// directory, the stand-in service, the running program and its screen.
class Session : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path dataDir() const { return sandbox.dataDir(); }
  fs::path dataFile(const std::string& name) const { return sandbox.dataFile(name); }

  // A saved sign-in so the program opens without asking (and with `extra`
  // members, such as a saved model or effort).
  void saveKey(const std::string& k = validKey, const std::string& extra = "");

  nlohmann::json dataJson(const std::string& name) const;

  // The audit log, one decoded record per line.
  std::vector<nlohmann::json> auditRecords() const;

  testsupport::PtyOptions options(int cols, int rows) const;

  // The options without VELMAR_BASE_URL: the built-in service, whose key
  // rules hold only there (the sign-in and the key checks send nothing).
  static void useBuiltinService(testsupport::PtyOptions& o);

  // Starts the program with a fresh screen of that size.
  void start(int cols = 80, int rows = 24) { startWith(options(cols, rows)); }
  void startWith(const testsupport::PtyOptions& o);

  // Starts with a saved key and waits for the home screen.
  void startSignedIn(int cols = 80, int rows = 24);

  // Feeds the screen what the program wrote, whole frames only: a frame is
  // drawn between the begin and end marks of synchronized output, and a
  // screen read half-way through one would show a mix of two frames.
  void pump(std::chrono::milliseconds wait);
  // Feeds everything still held back (once the program has ended).
  void flush();

  // Waits (bounded) until `pred` holds on the screen.
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s);
  bool waitText(std::string_view s, std::chrono::milliseconds timeout = 10s);
  bool waitGone(std::string_view s, std::chrono::milliseconds timeout = 10s);
  // Waits until the stand-in has served `n` requests in all.
  bool waitRequests(size_t n) { return service.waitRequests(n, 10000ms); }

  // A program that no longer reads its input makes the rest of the test
  // meaningless: the test stops here, not at its next check.
  void type(std::string_view bytes);
  // Types a line on either screen and sends it.
  void send(std::string_view line);

  // Waits until every key and mouse event sent so far has been handled: the
  // program takes input in order, so once a marker typed after them shows
  // in the chat input box, they are all done. The marker is removed again.
  void settle();

  // The turn requests (not the title requests) the stand-in received.
  std::vector<standin::Request> turnRequests() const;

  // The screen, and what the stand-in was asked, for a failure's message.
  std::string screenText() const { return "screen:\n" + screen->text() + requestLog(); }
  std::string requestLog() const;

  // Resizes the window and the headless screen alike.
  void resize(int cols, int rows);

  // The end of what the program wrote, controls shown quoted: where it says
  // why it failed.
  std::string lastWords() const;

  // Waits for the program to end by itself and checks it left the terminal
  // as it found it: main screen, cursor shown, mouse and paste modes off,
  // the same line discipline.
  // `limit` bounds the wait for the exit (a program that hangs fails).
  void expectExitAndRestored(bool bySignal = false, int sig = 0,
                             std::chrono::milliseconds limit = std::chrono::seconds(10));
  void expectRestored();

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
