// The turn as a state machine seen through Update: from each phase, each
// message either makes one of the legal moves (with the kind of command that
// move starts) or leaves the phase as it was.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/keys.h"
#include "input_fixture.h"
#include "saves_fixture.h"

namespace {

using inputtest::InputTest;
using Kind = Cmd::Kind;

using TurnPhaseTest = InputTest;

tea::KeyMsg key(const std::string& type) {
  return tea::KeyMsg{.type = type};
}

tea::KeyMsg runes(const std::string& text) {
  return tea::KeyMsg{.type = tea::keyRunes, .runes = text};
}

std::string toolBlock(const std::string& cmd) {
  return "```tool\n{\"tool\":\"bash\",\"cmd\":\"" + cmd + "\"}\n```\n";
}

// A message as it reaches the app in a phase: some first shape what the app
// holds (the typed line, the streamed reply) as the user or the service
// would have.
struct Event {
  std::string name;
  std::function<Msg(App&)> make;
};

Event typed(std::string name, std::string line) {
  return {std::move(name), [line](App& app) -> Msg {
            app.inputs.chat = line;
            return key("enter");
          }};
}

// The reply ends, having streamed `text` when one streams.
Event replyEnds(std::string name, std::string text) {
  return {std::move(name), [text](App& app) -> Msg {
            if (app.liveReply >= 0) savetest::update(app, StreamDelta{.text = text});
            return StreamDone{};
          }};
}

Event plain(std::string name, Msg msg) {
  return {std::move(name), [msg](App&) { return msg; }};
}

// A key read after frames have shown the whole of a waiting step's box, so
// that it may answer.
Event answer(std::string name, tea::KeyMsg k) {
  return {std::move(name), [k](App& app) -> Msg {
            if (ConfirmRequest* req = app.turn.confirm()) {
              req->armed = req->seenAll = true;
              app.lastFrame.confirm = {.request = req->id, .width = app.w, .bottom = 1, .total = 1};
            }
            return k;
          }};
}

const std::vector<Event>& events() {
  static const std::vector<Event> all = {
      typed("a line", "hello"),
      typed("/run echo", "/run echo hi"),
      typed("/run rm", "/run rm -rf gone"),
      plain("a fragment", StreamDelta{.text = "more"}),
      replyEnds("the reply ends", "All done."),
      replyEnds("the reply ends with a call", toolBlock("echo hi")),
      replyEnds("the reply ends with a destructive call", toolBlock("rm -rf build")),
      plain("a failure", ErrMsg{"boom"}),
      plain("a tool's result", ToolResultMsg{.tool = "bash", .cmd = "echo hi", .out = "hi", .ok = true}),
      plain("the step's end", ToolsDoneMsg{"$ echo hi\nhi\n"}),
      plain("a direct run's end", RunDoneMsg{.cmd = "echo hi", .out = "hi", .ok = true}),
      answer("y", runes("y")),
      answer("n", runes("n")),
      answer("esc", key("esc")),
      plain("ctrl+l", key("ctrl+l")),
      plain("a tick", TickMsg{}),
      plain("a new size", tea::WindowSizeMsg{100, 30}),
      plain("a title", SessTitleMsg{"Title"}),
  };
  return all;
}

const Event& event(const std::string& name) {
  for (const auto& e : events())
    if (e.name == name) return e;
  ADD_FAILURE() << "no event " << name;
  return events().front();
}

// The legal moves: (phase, message) → (phase, kind of command).
struct Move {
  TurnPhase from;
  std::string event;
  TurnPhase to;
  Kind cmd;
};

const std::vector<Move>& moves() {
  using enum TurnPhase;
  static const std::vector<Move> all = {
      {idle, "a line", streaming, Kind::batch},  // the request and the session's title
      {idle, "/run echo", running, Kind::task},
      {idle, "/run rm", confirming, Kind::none},
      {streaming, "the reply ends", idle, Kind::none},
      {streaming, "the reply ends with a call", stepping, Kind::task},
      {streaming, "the reply ends with a destructive call", confirming, Kind::none},
      {streaming, "a failure", idle, Kind::none},
      {streaming, "esc", idle, Kind::batch},
      {streaming, "ctrl+l", idle, Kind::batch},
      {stepping, "the step's end", streaming, Kind::task},
      {stepping, "a failure", idle, Kind::none},
      {stepping, "esc", idle, Kind::batch},
      {stepping, "ctrl+l", idle, Kind::batch},
      {confirming, "y", stepping, Kind::task},
      {confirming, "n", idle, Kind::none},
      {confirming, "esc", idle, Kind::none},
      {running, "a direct run's end", idle, Kind::none},
      {running, "a failure", idle, Kind::none},
      {running, "esc", idle, Kind::batch},
      {running, "ctrl+l", idle, Kind::batch},
  };
  return all;
}

class Phases : public TurnPhaseTest {
 protected:
  // An app in `phase`, brought there by the messages a run would get.
  App appIn(TurnPhase phase) {
    App app = chattingApp();
    switch (phase) {
      case TurnPhase::idle:
        break;
      case TurnPhase::streaming:
        step(app, "a line");
        break;
      case TurnPhase::stepping:
        step(app, "a line");
        step(app, "the reply ends with a call");
        break;
      case TurnPhase::confirming:
        step(app, "a line");
        step(app, "the reply ends with a destructive call");
        break;
      case TurnPhase::running:
        step(app, "/run echo");
        break;
      case TurnPhase::compacting:
        app.turn.compact();
        break;
    }
    EXPECT_STREQ(phaseName(app.turn.phase()), phaseName(phase)) << "set-up";
    return app;
  }

  static Cmd step(App& app, const std::string& name) {
    return savetest::update(app, event(name).make(app));
  }
};

constexpr TurnPhase allPhases[] = {TurnPhase::idle, TurnPhase::streaming, TurnPhase::stepping,
                                   TurnPhase::confirming, TurnPhase::running};

TEST_F(Phases, EveryLegalMoveLeadsWhereItShould) {
  for (const auto& m : moves()) {
    SCOPED_TRACE(std::string(phaseName(m.from)) + " + " + m.event);
    App app = appIn(m.from);
    const Cmd cmd = step(app, m.event);
    EXPECT_STREQ(phaseName(app.turn.phase()), phaseName(m.to));
    EXPECT_EQ(static_cast<int>(cmd.kind), static_cast<int>(m.cmd));
  }
}

TEST_F(Phases, EveryOtherMessageLeavesThePhase) {
  std::map<std::pair<TurnPhase, std::string>, bool> legal;
  for (const auto& m : moves()) legal[{m.from, m.event}] = true;
  for (TurnPhase phase : allPhases) {
    for (const auto& e : events()) {
      if (legal.count({phase, e.name})) continue;
      SCOPED_TRACE(std::string(phaseName(phase)) + " + " + e.name);
      App app = appIn(phase);
      step(app, e.name);
      EXPECT_STREQ(phaseName(app.turn.phase()), phaseName(phase));
    }
  }
}

// What each phase says of the flags the rest of the program reads.
TEST_F(Phases, BusyAndTheWaitingStepFollowThePhase) {
  struct Case {
    TurnPhase phase;
    bool busy;
    bool confirm;
  };
  const Case cases[] = {{TurnPhase::idle, false, false},
                        {TurnPhase::streaming, true, false},
                        {TurnPhase::stepping, true, false},
                        {TurnPhase::confirming, false, true},
                        {TurnPhase::running, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(phaseName(c.phase));
    const App app = appIn(c.phase);
    EXPECT_EQ(app.turn.busy(), c.busy);
    EXPECT_EQ(app.turn.confirm() != nullptr, c.confirm);
  }
}

}  // namespace
