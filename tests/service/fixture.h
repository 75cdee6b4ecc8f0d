// Shared set-up of the service tests: a stand-in service on 127.0.0.1, the
// base address pointed at it, a throwaway HOME, a collector for what the
// requests send and a recorder in place of the waits between attempts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/requests.h"
#include "service/stream.h"
#include "service/title.h"
#include "state/catalog.h"
#include "state/config.h"
#include "support/collector.h"
#include "support/standin.h"
#include "support/temp_home.h"

namespace servicetest {

inline constexpr const char* testKey = "vk-velmar-0123456789abcdef";

// Messages sent by requests, from any thread. Like a screen that shows every
// fragment at once, it gives each fragment's receipt back as it takes the
// fragment, unless told to keep them.
class Collector : public testsupport::Collector<Msg> {
 public:
  explicit Collector(bool keepReceipts = false) : keep_(keepReceipts) {}

  void add(Msg m) {
    if (auto* d = std::get_if<StreamDelta>(&m); d && !keep_) d->receipt.reset();
    post(std::move(m));
  }
  // Waits (bounded) until a StreamDone, ErrMsg or SessTitleMsg has arrived.
  bool waitFinal() const {
    return waitUntil([](const std::vector<Msg>& msgs) {
      for (const auto& m : msgs)
        if (std::holds_alternative<StreamDone>(m) || std::holds_alternative<ErrMsg>(m) ||
            std::holds_alternative<SessTitleMsg>(m))
          return true;
      return false;
    });
  }

 private:
  const bool keep_;
};

// Where the fixture's sink delivers; tests move the destination.
inline std::mutex sinkMu;
inline Collector* sink = nullptr;

inline void routeTo(Collector* c) {
  std::lock_guard lock(sinkMu);
  sink = c;
}

inline void toSink(Msg m) {
  std::lock_guard lock(sinkMu);
  if (sink) sink->add(std::move(m));
}

// The same for what a request reports when called directly.
inline void reportToSink(service::Report r) { toSink(reportMsg(std::move(r))); }

// Runs the task of `cmd` (and of each command of a batch) on the calling
// thread, one after another, sending to the fixture's sink. Returns the kinds
// of the commands.
inline std::vector<Cmd::Kind> runTasks(const Cmd& cmd) {
  std::vector<Cmd::Kind> kinds;
  auto one = [&](const Cmd& c) {
    kinds.push_back(c.kind);
    if (c.task) c.task(std::stop_token{}, toSink);
  };
  if (cmd.kind == Cmd::Kind::batch) {
    for (const auto& c : cmd.children) one(c);
  } else {
    one(cmd);
  }
  return kinds;
}

// Sends what is posted to `c` for the scope's life.
class Redirect {
 public:
  explicit Redirect(Collector& c) {
    std::lock_guard lock(sinkMu);
    prev_ = sink;
    sink = &c;
  }
  ~Redirect() { routeTo(prev_); }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  Collector* prev_ = nullptr;
};

// A readable form of the posted messages: "delta:<text>", "done:<toks>",
// "error:<text>", "title:<text>", "other".
inline std::vector<std::string> describe(const std::vector<Msg>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) {
    if (auto* d = std::get_if<StreamDelta>(&m))
      out.push_back("delta:" + d->text);
    else if (auto* s = std::get_if<StreamDone>(&m))
      out.push_back("done:" + std::to_string(s->toks));
    else if (auto* e = std::get_if<ErrMsg>(&m))
      out.push_back("error:" + e->text);
    else if (auto* t = std::get_if<SessTitleMsg>(&m))
      out.push_back("title:" + t->text);
    else
      out.push_back("other");
  }
  return out;
}

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Proxies from the environment would catch requests meant for 127.0.0.1.
    for (const char* v :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(v);
    home_ = std::make_unique<testsupport::TempHome>("service");
  }
  static void TearDownTestSuite() { home_.reset(); }

  void SetUp() override {
    // Without a throwaway home the test would reach the real one.
    ASSERT_TRUE(home_ && home_->ok()) << "no temporary home folder could be made";
    ASSERT_TRUE(server.ok());
    setenv("VELMAR_BASE_URL", server.baseURL().c_str(), 1);
    routeTo(&collector);
    wait = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(waitMu);
      waits.push_back(d.count());
    };
  }

  void TearDown() override {
    server.stop();
    routeTo(nullptr);
  }

  // The settings in force now (the base address may have been moved to
  // another stand-in), with the test's limits and wait.
  service::Settings settings() const {
    service::Settings s = service::currentSettings(testKey);
    s.limits = limits;
    s.wait = wait;
    return s;
  }
  // Requests with the test's chosen model and effort.
  void streamTurn(const std::vector<HistRec>& history, std::stop_token stop = {}) {
    const std::string body = service::turnBody(history, modelRequestName(models, chosen.model),
                                               effortNameAt(chosen.effort));
    service::streamTurn(body, settings(), reportToSink, stop);
  }
  std::optional<std::string> titleExchange(std::string text) {
    return service::titleExchange(std::move(text), modelRequestName(models, chosen.model),
                                  settings());
  }
  void nameSession(const std::string& text) {
    service::nameSession(text, modelRequestName(models, chosen.model), settings(), reportToSink);
  }

  // A model whose requests go over `history` with the test's key and choice.
  App requestApp(std::vector<HistRec> history) const {
    App app;
    app.history = std::move(history);
    app.apiKey = testKey;
    app.models = models;
    app.chosen = chosen;
    return app;
  }

  std::vector<int64_t> recordedWaits() {
    std::lock_guard lock(waitMu);
    return waits;
  }

  std::vector<std::string> posted() const { return describe(collector.all()); }

  // The history of a fresh session with one user line.
  static std::vector<HistRec> oneLine(std::string line = "hello") {
    return {{"system", "You are VELMAR."}, {"user", std::move(line)}};
  }

  // One home for the whole suite, as the program keeps one for its life.
  inline static std::unique_ptr<testsupport::TempHome> home_;
  standin::Server server;
  Collector collector;
  service::TransportLimits limits;
  service::WaitFn wait;
  std::vector<ModelEntry> models = builtinModels();
  Choice chosen;
  std::mutex waitMu;
  std::vector<int64_t> waits;
};

}  // namespace servicetest
