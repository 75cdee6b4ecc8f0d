// The loop on a real pseudo-terminal, run in this process: the program gets
// the slave end, the test plays the person at the master end.
#include "tea/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "support/pty_process.h"
#include "support/vterm_screen.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

struct Ping {
  int n = 0;
};
struct Done {};
struct Boom {};
using Msg = std::variant<tea::KeyMsg, tea::MouseMsg, tea::WindowSizeMsg, Ping, Done, Boom>;
using Cmd = tea::Cmd<Msg>;

// A model that records what reaches it. Behaviour per test comes from the
// hooks; it owns a move-only member, so the runtime cannot copy it.
struct Recorder {
  std::unique_ptr<int> owned = std::make_unique<int>(7);
  std::vector<std::string> log;
  std::vector<int> pings;
  std::vector<tea::WindowSizeMsg> sizes;
  std::vector<tea::MouseMsg> mice;
  std::vector<std::string> rowTags;  // the tags of every frame's rows
  int updates = 0;
  mutable int views = 0;
  std::thread::id loopThread;
  std::function<Cmd()> init;
  std::function<Cmd(Recorder&, const Msg&)> onMsg;

  Cmd Init() { return init ? init() : Cmd{}; }

  Cmd Update(const Msg& m) {
    ++updates;
    loopThread = std::this_thread::get_id();
    if (const auto* k = std::get_if<tea::KeyMsg>(&m)) {
      std::string s = k->alt ? "alt+" : "";
      s += k->type == tea::keyRunes ? k->runes : k->type;
      if (k->paste) s = "paste:" + s;
      log.push_back(s);
      if (k->type == "ctrl+c") return tea::quit<Msg>();
    } else if (const auto* p = std::get_if<Ping>(&m)) {
      pings.push_back(p->n);
    } else if (const auto* w = std::get_if<tea::WindowSizeMsg>(&m)) {
      sizes.push_back(*w);
    } else if (const auto* mm = std::get_if<tea::MouseMsg>(&m)) {
      mice.push_back(*mm);
    } else if (std::holds_alternative<Done>(m)) {
      return tea::quit<Msg>();
    } else if (std::holds_alternative<Boom>(m)) {
      throw std::runtime_error("boom");
    }
    return onMsg ? onMsg(*this, m) : Cmd{};
  }

  tea::Frame View() const {
    ++views;
    std::string last = log.empty() ? "-" : log.back();
    return {"updates " + std::to_string(updates) + "\nlast " + last, rowTags};
  }
};

// The person's side of the terminal.
class Harness {
 public:
  Harness() {
    auto p = testsupport::openPtyPair(40, 10);
    if (!p) return;
    pair_ = *p;
    fcntl(pair_.master, F_SETFL, fcntl(pair_.master, F_GETFL) | O_NONBLOCK);
    tcgetattr(pair_.slave, &before_);
  }
  ~Harness() {
    if (runner_.joinable()) {
      // A failed test may leave the program waiting: ask it to stop.
      if (stop_) stop_();
      runner_.join();
    }
    pair_.close();
  }

  bool ok() const { return pair_.master >= 0; }
  tea::Options options() const {
    tea::Options o;
    o.inFd = pair_.slave;
    o.outFd = pair_.slave;
    return o;
  }

  template <class Model>
  void start(tea::Program<Model, Msg>& program) {
    stop_ = [&program] { program.post(Done{}); };
    std::promise<std::optional<std::string>> done;
    result_ = done.get_future();
    runner_ =
        std::thread([&program, d = std::move(done)]() mutable { d.set_value(program.run()); });
  }

  // Waits for run() to return (bounded), pumping the output meanwhile.
  std::optional<std::optional<std::string>> finish(std::chrono::milliseconds limit = 5s) {
    const bool ended = testsupport::waitUntil(
        [&] {
          pump();
          return result_.wait_for(0ms) == std::future_status::ready;
        },
        limit, [&](std::chrono::milliseconds slice) { result_.wait_for(slice); });
    if (!ended) return std::nullopt;
    runner_.join();
    pump();
    return result_.get();
  }

  void type(std::string_view bytes) {
    ASSERT_EQ(::write(pair_.master, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  void pump() {
    char buf[4096];
    while (true) {
      ssize_t n = ::read(pair_.master, buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
      screen_.feed(std::string_view(buf, static_cast<size_t>(n)));
    }
  }

  bool waitScreen(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
    return testsupport::waitUntil(
        [&] {
          pump();
          return pred();
        },
        limit,
        [&](std::chrono::milliseconds slice) {
          pollfd p{pair_.master, POLLIN, 0};
          poll(&p, 1, static_cast<int>(slice.count()));
        });
  }

  void resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(pair_.master, TIOCSWINSZ, &ws);
    screen_.resize(rows, cols);
  }

  const std::string& output() const { return out_; }
  testsupport::VtermScreen& screen() { return screen_; }
  const termios& before() const { return before_; }
  termios now() const {
    termios t{};
    tcgetattr(pair_.slave, &t);
    return t;
  }

 private:
  testsupport::PtyPair pair_;
  termios before_{};
  testsupport::VtermScreen screen_{10, 40};
  std::thread runner_;
  std::future<std::optional<std::string>> result_;
  std::function<void()> stop_;
  std::string out_;
};

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(Program, DrawsKeysAndQuitsRestoringTheTerminal) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);

  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(0) == "updates 0"; })) << h.screen().text();
  EXPECT_TRUE(h.screen().altScreen());
  EXPECT_FALSE(h.screen().cursorVisible());
  EXPECT_FALSE(sameSettings(h.now(), h.before())) << "raw mode while running";

  h.type("hi");
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(1) == "last hi"; })) << h.screen().text();
  h.type("\x1b[A");
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(1) == "last up"; })) << h.screen().text();
  h.type("\x1b");  // a lone escape becomes a key once the input goes quiet
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(1) == "last esc"; })) << h.screen().text();
  h.type("\x1b[200~a\rb\x1b[201~");
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(1).rfind("last paste:a", 0) == 0; }))
      << h.screen().text();

  h.type("\x03");
  auto res = h.finish();
  ASSERT_TRUE(res.has_value()) << "run() did not return";
  EXPECT_EQ(*res, std::nullopt);
  EXPECT_EQ(model.log, (std::vector<std::string>{"h"
                                                 "i",
                                                 "up", "esc", "paste:a\nb", "ctrl+c"}));
  EXPECT_EQ(*model.owned, 7);

  // Every mode was switched on, and off again in reverse order at the end.
  const std::string& out = h.output();
  for (auto on :
       {term::seq::altScreenOn, term::seq::cursorHide, term::seq::mouseOn, term::seq::pasteOn})
    EXPECT_NE(out.find(on), std::string::npos) << "missing mode switch";
  std::string undo = std::string(term::seq::pasteOff) + std::string(term::seq::mouseOff) +
                     std::string(term::seq::cursorShow) + std::string(term::seq::altScreenOff);
  ASSERT_GE(out.size(), undo.size());
  EXPECT_EQ(out.substr(out.size() - undo.size()), undo);
  EXPECT_TRUE(sameSettings(h.now(), h.before())) << "terminal settings restored";
  EXPECT_FALSE(h.screen().altScreen());
  EXPECT_TRUE(h.screen().cursorVisible());
}

// A message that waits for the next frame comes after every key read before
// that frame, and before every key read after it.
TEST(Program, AfterFrameMessagesComeBetweenTheInputBeforeAndAfterTheFrame) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  model.onMsg = [](Recorder& m, const Msg& msg) -> Cmd {
    if (const auto* k = std::get_if<tea::KeyMsg>(&msg); k && k->runes == "a")
      return tea::afterFrame<Msg>([]() -> std::optional<Msg> { return Msg(Ping{1}); });
    if (std::holds_alternative<Ping>(msg)) m.log.push_back("frame written");
    return {};
  };
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(0) == "updates 0"; })) << h.screen().text();
  // One read takes both keys, so the arrow is handled before the frame that
  // follows "a" is drawn.
  h.type("a\x1b[A");
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(1) == "last frame written"; }))
      << h.screen().text();
  h.type("c");
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(1) == "last c"; })) << h.screen().text();
  h.type("\x03");
  ASSERT_TRUE(h.finish().has_value());
  EXPECT_EQ(model.log, (std::vector<std::string>{"a", "up", "frame written", "c", "ctrl+c"}));
}

// A key typed while the loop was busy, before the frame was written, was
// typed before the person could see that frame: it comes ahead of the
// frame's after-frame message even though the loop reads it only after
// the frame (a confirmation armed by that message must not take it).
TEST(Program, KeysTypedBeforeAFrameComeBeforeItsAfterFrameMessage) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  model.onMsg = [&h](Recorder& m, const Msg& msg) -> Cmd {
    if (const auto* k = std::get_if<tea::KeyMsg>(&msg); k && k->runes == "a") {
      // The person types while this update runs, before the frame.
      h.type("y");
      return tea::afterFrame<Msg>([]() -> std::optional<Msg> { return Msg(Ping{1}); });
    }
    if (std::holds_alternative<Ping>(msg)) m.log.push_back("frame written");
    return {};
  };
  // Unpaced, so the frame after "a" is drawn at once, as it is whenever the
  // last frame is older than the frame gap.
  tea::Options o = h.options();
  o.maxFps = 0;
  tea::Program<Recorder, Msg> program(model, o);
  h.start(program);
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(0) == "updates 0"; })) << h.screen().text();
  h.type("a");
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(0) == "updates 3"; })) << h.screen().text();
  h.type("\x03");
  ASSERT_TRUE(h.finish().has_value());
  EXPECT_EQ(model.log, (std::vector<std::string>{"a", "y", "frame written", "ctrl+c"}));
}

// A model whose every frame reports its own number.
struct Reporter : Recorder {
  std::atomic<int> reports{0};

  Cmd Update(const Msg& m) {
    if (std::holds_alternative<Ping>(m)) ++reports;
    return Recorder::Update(m);
  }
  tea::Drawn<Msg> View() const {
    tea::Frame f = Recorder::View();
    return {std::move(f), Msg(Ping{views})};
  }
};

// A frame's report reaches the model once that frame is on screen, and
// applying it draws nothing: were it drawn, each report would bring a frame
// and that frame another report, without end. Unpaced, so such a chain would
// not hide behind the frame gap.
TEST(Program, AFrameReportArrivesAfterItsFrameAndDrawsNone) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Reporter model;
  tea::Options o = h.options();
  o.maxFps = 0;
  tea::Program<Reporter, Msg> program(model, o);
  h.start(program);
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(0) == "updates 0"; })) << h.screen().text();
  ASSERT_TRUE(testsupport::waitUntil([&] { return model.reports.load() == 1; }, 5s));
  h.type("x");
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().row(1) == "last x"; })) << h.screen().text();
  ASSERT_TRUE(testsupport::waitUntil([&] { return model.reports.load() == 2; }, 5s));
  // The frame that showed "x" counted the first report's update and none of
  // its own.
  EXPECT_EQ(h.screen().row(0), "updates 2");
  h.type("\x03");
  ASSERT_TRUE(h.finish().has_value());
  EXPECT_EQ(model.pings, (std::vector<int>{1, 2}));
}

TEST(Program, MouseEventsArriveAsMessages) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().contains("updates"); }));
  h.type("\x1b[<0;5;3M\x1b[<64;1;1M");
  h.type("\x03");
  auto res = h.finish();
  ASSERT_TRUE(res.has_value());
  ASSERT_EQ(model.mice.size(), 2u);
  EXPECT_EQ(model.mice[0].x, 4);
  EXPECT_EQ(model.mice[0].y, 2);
  EXPECT_EQ(model.mice[0].button, "left");
  EXPECT_EQ(model.mice[0].action, tea::MouseAction::press);
  EXPECT_EQ(model.mice[1].button, "wheel up");
}

// Each mouse event carries the tag that the frame last written gave the row
// under it.
TEST(Program, MouseEventsCarryTheTagOfTheirRow) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  model.rowTags = {"", "second row"};
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().contains("updates"); }));
  h.type("\x1b[<0;5;2M\x1b[<0;5;1M\x1b[<0;5;9M");
  h.type("\x03");
  ASSERT_TRUE(h.finish().has_value());
  ASSERT_EQ(model.mice.size(), 3u);
  EXPECT_EQ(model.mice[0].rowTag, "second row");
  EXPECT_EQ(model.mice[1].rowTag, "");
  EXPECT_EQ(model.mice[2].rowTag, "") << "a row past the tags has none";
}

TEST(Program, NotATerminalIsAnError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Recorder model;
  tea::Options o;
  o.inFd = fds[0];
  o.outFd = fds[1];
  tea::Program<Recorder, Msg> program(model, o);
  auto err = program.run();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->rfind("could not open a terminal: ", 0), 0u) << *err;
  EXPECT_EQ(model.updates, 0);
  char buf[64];
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  EXPECT_LE(::read(fds[0], buf, sizeof buf), 0) << "nothing written";
  close(fds[0]);
  close(fds[1]);
}

TEST(Program, MessagesPostedBeforeRunAreAppliedTogetherBeforeOneFrame) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  tea::Program<Recorder, Msg> program(model, h.options());
  for (int i = 0; i < 100; ++i) program.post(Ping{i});
  program.post(Done{});
  h.start(program);
  auto res = h.finish();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(*res, std::nullopt);
  ASSERT_EQ(model.pings.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(model.pings[i], i);
  EXPECT_EQ(model.views, 1);
}

TEST(Program, PostFromOtherThreads) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  constexpr int perThread = 500;
  model.onMsg = [&](Recorder& m, const Msg&) -> Cmd {
    if (m.pings.size() == 4 * perThread) return tea::quit<Msg>();
    return {};
  };
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&program, t] {
      for (int i = 0; i < perThread; ++i) program.post(Ping{t * perThread + i});
    });
  for (auto& t : posters) t.join();
  auto res = h.finish();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(*res, std::nullopt);
  ASSERT_EQ(model.pings.size(), 4u * perThread);
  // Each thread's messages keep their order.
  std::vector<int> lastSeen(4, -1);
  for (int p : model.pings) {
    EXPECT_GT(p, lastSeen[p / perThread]);
    lastSeen[p / perThread] = p;
  }
  // Posting after the end is harmless.
  program.post(Ping{1});
}

TEST(Program, RunCommandsGoOffTheLoopAndBatchRunsThemAll) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  std::atomic<int> offLoop{0};
  std::thread::id runner;
  model.init = [&] {
    runner = std::this_thread::get_id();
    std::vector<Cmd> cmds;
    for (int i = 1; i <= 3; ++i)
      cmds.push_back(tea::run<Msg>([&, i]() -> std::optional<Msg> {
        if (std::this_thread::get_id() != runner) ++offLoop;
        return Msg(Ping{i});
      }));
    cmds.push_back(tea::run<Msg>([]() -> std::optional<Msg> { return std::nullopt; }));
    cmds.push_back(Cmd{});
    return tea::batch<Msg>(std::move(cmds));
  };
  model.onMsg = [](Recorder& m, const Msg&) -> Cmd {
    return m.pings.size() == 3 ? tea::quit<Msg>() : Cmd{};
  };
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);
  auto res = h.finish();
  ASSERT_TRUE(res.has_value());
  std::sort(model.pings.begin(), model.pings.end());
  EXPECT_EQ(model.pings, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(offLoop.load(), 3);
  EXPECT_EQ(model.loopThread, runner) << "updates run on the loop thread";
}

// The jobs of one queue, as they start and end: a job that starts before
// the one ahead of it has ended shows as overlapping.
struct QueueLog {
  std::mutex mu;
  std::map<std::string, std::vector<int>> order;
  std::map<std::string, bool> busy;
  bool overlapped = false;
};

Cmd queuedJob(std::shared_ptr<QueueLog> log, std::string key, int n,
              std::chrono::milliseconds takes) {
  return tea::queued<Msg>(key, [log, key, n, takes]() -> std::optional<Msg> {
    {
      std::lock_guard lk(log->mu);
      if (log->busy[key]) log->overlapped = true;
      log->busy[key] = true;
    }
    std::this_thread::sleep_for(takes);
    std::lock_guard lk(log->mu);
    log->busy[key] = false;
    log->order[key].push_back(n);
    return Msg(Ping{n});
  });
}

// The first job of each queue takes longest: a queue that ran its jobs at
// once would end them out of order. The update that quits queues one more,
// slow job: run() returns only once it has ended, with the terminal already
// given back.
TEST(Program, QueuedCommandsRunOneAtATimeInOrderAndTheEndWaitsForThem) {
  Harness h;
  ASSERT_TRUE(h.ok());
  auto log = std::make_shared<QueueLog>();
  Recorder model;
  model.init = [&] {
    return tea::batch<Msg>({queuedJob(log, "a", 1, 60ms), queuedJob(log, "a", 2, 0ms),
                            queuedJob(log, "b", 11, 30ms), queuedJob(log, "a", 3, 0ms),
                            queuedJob(log, "b", 12, 0ms)});
  };
  model.onMsg = [&](Recorder& m, const Msg&) -> Cmd {
    if (m.pings.size() != 5) return {};
    return tea::batch<Msg>({tea::quit<Msg>(), queuedJob(log, "a", 4, 200ms)});
  };
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);
  ASSERT_TRUE(h.finish().has_value());
  std::lock_guard lk(log->mu);
  EXPECT_EQ(log->order["a"], (std::vector<int>{1, 2, 3, 4})) << "run() returned before job 4 ended";
  EXPECT_EQ(log->order["b"], (std::vector<int>{11, 12}));
  EXPECT_FALSE(log->overlapped);
  // Each queue's messages reach the model in its order.
  std::vector<int> a, b;
  for (int n : model.pings) (n < 10 ? a : b).push_back(n);
  EXPECT_EQ(a, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(b, (std::vector<int>{11, 12}));
  EXPECT_FALSE(h.screen().altScreen());
}

TEST(Program, TimersFireOnceInDueOrder) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  model.init = [] {
    return tea::batch<Msg>({
        tea::tick<Msg>(80ms, [] { return std::optional<Msg>(Ping{3}); }),
        tea::tick<Msg>(1ms, [] { return std::optional<Msg>(Ping{1}); }),
        tea::tick<Msg>(40ms, [] { return std::optional<Msg>(Ping{2}); }),
    });
  };
  // A chain: each ping schedules the next one until the fifth.
  model.onMsg = [](Recorder& m, const Msg& msg) -> Cmd {
    const auto* p = std::get_if<Ping>(&msg);
    if (!p) return {};
    if (p->n == 3) return tea::tick<Msg>(1ms, [] { return std::optional<Msg>(Ping{4}); });
    if (p->n == 4) return tea::tick<Msg>(1ms, [] { return std::optional<Msg>(Done{}); });
    (void)m;
    return {};
  };
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);
  auto res = h.finish();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(model.pings, (std::vector<int>{1, 2, 3, 4}));
}

// A stretch of periods far longer than the test: only the key can end it.
TEST(Program, AQuietStretchFiresAheadOfAKeyAndEndsAfterIt) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  const auto stretch = [] {
    return tea::ticks<Msg>(20ms, 1000000,
                           [](int64_t n) { return std::optional<Msg>(Ping{static_cast<int>(n)}); });
  };
  model.init = stretch;
  model.onMsg = [&](Recorder& m, const Msg& msg) -> Cmd {
    const auto* p = std::get_if<Ping>(&msg);
    if (!p) return {};
    m.log.push_back("ping " + std::to_string(p->n));
    // Once more: the key that follows must cut this one short.
    return m.pings.size() == 1 ? stretch() : Cmd{};
  };
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().contains("updates 0"); }));
  // At least five periods pass before the key: the pause is a lower bound,
  // and a slower machine only lets more of them pass.
  std::this_thread::sleep_for(100ms);
  h.type("a");
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().contains("updates 3"); }));
  h.type("\x03");
  auto res = h.finish();
  ASSERT_TRUE(res.has_value());
  ASSERT_EQ(model.log.size(), 4u);
  EXPECT_EQ(model.log[1], "a");
  EXPECT_GE(model.pings[0], 5) << "the periods that passed before the key, ahead of it";
  EXPECT_EQ(model.log[2].rfind("ping ", 0), 0u) << "the stretch after the key ended early";
}

TEST(Program, WindowSizeOnRequestAndOnResize) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  model.init = [] { return tea::windowSize<Msg>(); };
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().contains("updates 1"); })) << h.screen().text();
  h.resize(50, 12);
  // This process is not the terminal's foreground group, so say it directly.
  kill(getpid(), SIGWINCH);
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().contains("updates 2"); })) << h.screen().text();
  program.post(Done{});
  auto res = h.finish();
  ASSERT_TRUE(res.has_value());
  ASSERT_EQ(model.sizes.size(), 2u);
  EXPECT_EQ(model.sizes[0].width, 40);
  EXPECT_EQ(model.sizes[0].height, 10);
  EXPECT_EQ(model.sizes[1].width, 50);
  EXPECT_EQ(model.sizes[1].height, 12);
}

TEST(Program, AFailingUpdateEndsWithAnErrorAndARestoredTerminal) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  tea::Program<Recorder, Msg> program(model, h.options());
  program.post(Boom{});
  h.start(program);
  auto res = h.finish();
  ASSERT_TRUE(res.has_value());
  ASSERT_TRUE(res->has_value());
  EXPECT_NE((*res)->find("boom"), std::string::npos) << **res;
  EXPECT_TRUE(sameSettings(h.now(), h.before()));
  EXPECT_FALSE(h.screen().altScreen());
}

TEST(Program, WithoutTheAlternateScreenUntilAsked) {
  Harness h;
  ASSERT_TRUE(h.ok());
  Recorder model;
  model.init = [] { return tea::enterAltScreen<Msg>(); };
  auto opts = h.options();
  opts.altScreen = false;
  opts.mouseCellMotion = false;
  opts.bracketedPaste = false;
  tea::Program<Recorder, Msg> program(model, opts);
  h.start(program);
  ASSERT_TRUE(h.waitScreen([&] { return h.screen().contains("updates 0"); }));
  EXPECT_TRUE(h.screen().altScreen());
  program.post(Done{});
  auto res = h.finish();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(h.output().find(term::seq::mouseOn), std::string::npos);
  EXPECT_EQ(h.output().find(term::seq::pasteOn), std::string::npos);
  EXPECT_FALSE(h.screen().altScreen());
}

TEST(ProgramEnd, QuitDoesNotWaitForACommandStillRunning) {
  Harness h;
  ASSERT_TRUE(h.ok());
  // The command holds only what it captured; it may finish after run().
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  auto returned = std::make_shared<std::promise<void>>();
  auto returnedFuture = returned->get_future();
  auto started = std::make_shared<std::promise<void>>();
  auto startedFuture = started->get_future();
  Recorder model;
  model.init = [gate, returned, started] {
    return tea::run<Msg>([gate, returned, started]() -> std::optional<Msg> {
      started->set_value();
      gate.wait();
      returned->set_value();
      return Msg(Ping{99});
    });
  };
  {
    tea::Program<Recorder, Msg> program(model, h.options());
    h.start(program);
    ASSERT_EQ(startedFuture.wait_for(5s), std::future_status::ready);
    program.post(Done{});
    auto res = h.finish();
    ASSERT_TRUE(res.has_value()) << "run() waited for the command";
    EXPECT_EQ(*res, std::nullopt);
    release->set_value();
    EXPECT_EQ(returnedFuture.wait_for(5s), std::future_status::ready);
  }
  EXPECT_TRUE(model.pings.empty()) << "a message after the end reaches nobody";
}

}  // namespace

namespace {

// A task that sends Ping 1, then keeps sending until it sees its stop, and
// one more after it.
Cmd chattyTask(std::shared_ptr<std::atomic<bool>> sawStop) {
  return tea::task<Msg>("chatty", [sawStop](std::stop_token stop, const Cmd::Send& send) {
    send(Ping{1});
    for (int i = 0; i < 5000 && !stop.stop_requested(); ++i) {
      send(Ping{2});
      std::this_thread::sleep_for(1ms);
    }
    *sawStop = stop.stop_requested();
    send(Ping{3});
  });
}

TEST(ProgramTasks, NothingAStoppedTaskSendsReachesTheModel) {
  Harness h;
  ASSERT_TRUE(h.ok());
  auto sawStop = std::make_shared<std::atomic<bool>>(false);
  Recorder model;
  model.init = [&] { return chattyTask(sawStop); };
  model.onMsg = [&](Recorder& m, const Msg& msg) -> Cmd {
    if (!std::holds_alternative<Ping>(msg)) return {};
    if (m.pings.size() == 1) return tea::stop<Msg>("chatty");
    return {};
  };
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);
  ASSERT_TRUE(testsupport::waitUntil([&] { return sawStop->load(); }, 5s))
      << "the stop reached the task";
  program.post(Done{});
  ASSERT_TRUE(h.finish().has_value());
  EXPECT_EQ(model.pings, std::vector<int>{1});
}

TEST(ProgramTasks, QuittingStopsAndJoinsEveryTask) {
  Harness h;
  ASSERT_TRUE(h.ok());
  auto ended = std::make_shared<std::atomic<bool>>(false);
  Recorder model;
  model.init = [ended] {
    return tea::task<Msg>("waiter", [ended](std::stop_token stop, const Cmd::Send&) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [] { return false; });
      *ended = true;
    });
  };
  tea::Program<Recorder, Msg> program(model, h.options());
  h.start(program);
  program.post(Done{});
  ASSERT_TRUE(h.finish().has_value());
  EXPECT_TRUE(ended->load()) << "run() returns once the task has ended";
}

}  // namespace
