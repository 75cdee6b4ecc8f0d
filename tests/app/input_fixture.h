// Shared set-up for the key and slash command tests: a private home and
// working folder, and a collector in place of the running program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_init.h"
#include "core/app.h"
#include "state/catalog.h"
#include "state/config.h"
#include "support/collector.h"
#include "support/temp_home.h"
#include "tools/runner.h"
#include "ui/view.h"

namespace inputtest {

// Messages that background tasks post. Never destroyed, so a task that
// outlives its test still posts into something alive.
using Collector = testsupport::Collector<Msg>;

inline Collector& collector() {
  static Collector* c = new Collector;
  return *c;
}

// A moment of local time, for the clock of a model or a session start.
inline std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

inline App freshApp(const std::string& dataDir) {
  return newApp("tester", dataDir);
}

// An app on the chat screen with one finished exchange.
inline App chattingApp(const std::string& dataDir) {
  App app = freshApp(dataDir);
  app.screen = Screen::chat;
  app.history.push_back(HistRec{"user", "hi"});
  app.history.push_back(HistRec{"assistant", "hello there"});
  app.msgs.push_back(ChatMsg{.kind = MsgKind::user, .text = "hi"});
  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant, .text = "hello there", .toks = 3});
  app.lastUser = "hi";
  return app;
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    unsetenv("VELMAR_BASE_URL");
    dataDir_ = makeDataDir();
    ASSERT_TRUE(sandbox_.enterWork());
    collector().clear();
  }

  std::filesystem::path work() const { return sandbox_.work(); }
  std::filesystem::path home() const { return sandbox_.home(); }

  // Apps whose tools work in the test's working folder.
  App freshApp() const { return inWork(inputtest::freshApp(dataDir_)); }
  App chattingApp() const { return inWork(inputtest::chattingApp(dataDir_)); }
  App inWork(App app) const {
    app.workDir = work().string();
    return app;
  }

  static std::string readFile(const std::filesystem::path& p) { return testsupport::readFile(p); }

  testsupport::TempHome sandbox_{"input"};
  std::string dataDir_;  // the data folder, as the program works it out from HOME
};

// Runs a task command to its end on this thread and feeds what it sent into
// the app's update, as the runtime would.
inline void finishTask(App& app, const Cmd& cmd) {
  std::vector<Msg> sent;
  if (cmd.task) cmd.task(std::stop_token{}, [&](Msg m) { sent.push_back(std::move(m)); });
  for (auto& m : sent) app.Update(m);
}

// A view object that keeps its screens beside the app, as the program has:
// `draw` is what the runtime does around one frame, which is drawn and then
// reported to the app's update. A confirmation box takes no answer until a
// reported frame has shown it.
class Screens {
 public:
  void draw(App& app) {
    view_.frame(app);
    app.Update(view_.shown(app));
  }

 private:
  ui::ScreenView view_;
};

// A confirmation of `calls` that a frame has shown whole.
inline void confirmShownWhole(App& app, std::vector<ToolCall> calls, std::string shown) {
  app.turn.ask(ConfirmRequest{.calls = std::move(calls), .shown = std::move(shown)});
  ConfirmRequest& req = *app.turn.confirm();
  req.armed = true;
  req.seenAll = true;
  req.seenWidth = app.w;
  app.lastFrame.confirm = {.request = req.id, .width = app.w, .top = 0, .bottom = 1, .total = 1};
}

// A turn that has run `steps` steps, the last with the calls `sigs`, and
// streams its next reply: reached through its transitions, as a run would.
inline Turn streamingTurn(int64_t steps, const Turn::Signatures& sigs = {}) {
  Turn turn;
  turn.send();
  for (int64_t i = 0; i < steps; ++i) {
    turn.step(sigs);
    turn.followUp();
  }
  return turn;
}

inline std::vector<std::string> texts(const App& app) {
  std::vector<std::string> out;
  for (const auto& m : app.msgs) out.push_back(m.text);
  return out;
}

inline std::vector<HistRec> baseHistory(const App& app, std::vector<HistRec> more) {
  std::vector<HistRec> out{app.history.front()};
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

}  // namespace inputtest
