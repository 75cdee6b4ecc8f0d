#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "app/app_init.h"
#include "app/confirm.h"
#include "app/keys.h"
#include "app/prompt.h"
#include "app/save_report.h"
#include "app/steps.h"
#include "core/compaction.h"
#include "core/saves.h"
#include "core/service_models.h"
#include "core/tokens.h"
#include "state/budget.h"
#include "state/history_file.h"
#include "state/redact.h"
#include "state/settings.h"
#include "ui/home.h"
#include "ui/meter.h"
#include "ui/view.h"

namespace {

constexpr std::chrono::milliseconds tickPeriod{90};

bool systemRandom(unsigned char* buf, size_t n) {
  return getrandom(buf, n, 0) == static_cast<ssize_t>(n);
}

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

void onErr(App& app, const ErrMsg& msg) {
  const int64_t live = app.liveReply;
  app.turn.end();
  // A service may quote the key back in its error; keep only its mask.
  std::string text = "error: " + maskKeyRuns(msg.text, app.apiKey);
  if (live >= 0 && live < static_cast<int64_t>(app.msgs.size())) {
    ChatMsg& reply = app.msgs.at(static_cast<size_t>(live));
    if (reply.kind == MsgKind::assistant && reply.text.empty()) {
      reply.text = std::move(text);
      endReply(app);
      return;
    }
  }
  endReply(app);
  addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = std::move(text)});
}

// Each fragment costs its own length, not the reply's: the text is
// appended in place (the transcript keeps the entry's earlier layout), the
// estimate goes on from where the last fragment left it (it equals
// `estTokens` of the whole text), and the reply's document reads on from
// its open part. A document that read some other text reads this one anew.
void onDelta(App& app, const StreamDelta& msg) {
  const auto& msgs = std::as_const(app.msgs);
  if (app.liveReply < 0 || app.liveReply >= static_cast<int64_t>(msgs.size())) return;
  const auto i = static_cast<size_t>(app.liveReply);
  StreamTally& tally = app.meter.tally;
  if (tally.stamp == 0 || tally.entry != i || msgs.stamps(i).stamp != tally.stamp) {
    tally = StreamTally{};
    tally.entry = i;
  }
  const bool readOn = app.reply.stamp() == msgs.stamps(i).stamp;
  app.msgs.appendText(i, msg.text);
  app.meter.streamed = estTokensGrowing(tally, msgs[i].text);
  tally.stamp = msgs.stamps(i).stamp;
  if (readOn)
    app.reply.extend(msgs[i].text, tally.stamp);
  else
    app.reply.reread(msgs[i].text, tally.stamp);
}

// Keeps a streamed fragment's receipt until the frame that shows it is
// written, so the request waits for the screen before it sends more.
Cmd holdUntilDrawn(std::shared_ptr<const void> receipt) {
  if (!receipt) return {};
  return tea::afterFrame<Msg>(
      [receipt = std::move(receipt)]() -> std::optional<Msg> { return std::nullopt; });
}

// What a frame showed is kept for the updates after it. A filler that has
// just come into view moves on every tick, so ticks sleeping through quiet
// periods are woken.
Cmd onFrameShown(App& app, const FrameShownMsg& msg) {
  const bool fillerCame = msg.filler && !app.lastFrame.filler;
  app.lastFrame = msg;
  onConfirmShown(app, msg.confirm);
  // The frame already showed the first card selected (see shownCard); a
  // frame that showed no card leaves that to a later one.
  if (app.selectFirstCard && !msg.cardKeys().empty()) {
    app.selCard = shownCard(app);
    app.selectFirstCard = false;
  }
  return fillerCame ? tea::wakeTimers<Msg>() : Cmd{};
}

void onWindowSize(App& app, const tea::WindowSizeMsg& msg) {
  app.w = msg.width < 20 ? 80 : msg.width;
  app.h = msg.height < 8 ? 24 : msg.height;
  app.windowCut = msg.width < app.w || msg.height < app.h;
}

}  // namespace

std::string newSessionID(const RandomSource& random) {
  unsigned char bytes[6];
  const RandomSource& source = random ? random : RandomSource(systemRandom);
  char out[13];
  if (source(bytes, sizeof bytes)) {
    for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
    return std::string(out, 12);
  }
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::snprintf(out, sizeof out, "%012llx",
                static_cast<unsigned long long>(nanos) & 0xffffffffffffULL);
  return std::string(out, 12);
}

App newApp(const std::string& identity, const std::string& dataDir, WallClock clock) {
  App app;
  if (clock) app.clock = std::move(clock);
  app.dataDir = dataDir;
  const auto [used, day] = loadUsage(app.dataDir, todayKey(app.clock()));
  app.email = identity;
  app.session.id = newSessionID();
  app.session.start = std::chrono::system_clock::now();
  app.meter = TokenMeter::ofDay(used, day);
  app.history.push_back(HistRec{"system", std::string(systemPrompt)});
  app.inputs.recall.reset(loadHistory(app.dataDir));
  return app;
}

Cmd doTick(int64_t n, int64_t quiet) {
  return tea::ticks<Msg>(tickPeriod, quiet, [n](int64_t passed) -> std::optional<Msg> {
    return Msg(TickMsg{.n = n, .ticks = passed});
  });
}

int64_t quietTicks(const App& app) {
  if (app.screen != Screen::chat || app.turn.busy() || app.meter.moving() ||
      app.lastFrame.filler)
    return 1;
  // The meter shows the new day's budget from the first tick after midnight.
  const int64_t toMidnight =
      (untilNextDay(app.clock()) + tickPeriod - std::chrono::milliseconds(1)) / tickPeriod;
  return std::clamp<int64_t>(toMidnight, 1, ui::ticksUntilCursorTurns(app.tick));
}

Cmd App::Init() {
  return tea::batch<Msg>({doTick(0), tea::enterAltScreen<Msg>(), tea::windowSize<Msg>(),
                          askModels ? fetchModels(*this) : Cmd{}});
}

Cmd App::Update(const Msg& msg) {
  const bool wasBusy = turn.busy();
  Cmd next = step(msg);
  // A turn that ended by itself (not stopped by a key) lets the next
  // queued line go; one stopped keeps the queue for the user.
  if (wasBusy && !std::holds_alternative<tea::KeyMsg>(msg))
    if (Cmd queued = sendQueued(*this))
      next = tea::batch<Msg>({std::move(next), std::move(queued)});
  return tea::batch<Msg>({std::move(next), takeSaves(*this)});
}

Cmd App::step(const Msg& msg) {
  App& app = *this;
  return std::visit(
      Overloaded{
          [&](const TickMsg& m) -> Cmd {
            // The meter shows the new day's budget from midnight on, not
            // only after the next charge. Once is enough for all the ticks
            // of one message: they are read at one moment.
            rollDay(app);
            // Tick by tick, so the phase adds up exactly as with one
            // message per tick.
            for (int64_t i = 0; i < std::max<int64_t>(m.ticks, 1); ++i) {
              app.tick += 1;
              app.prismT += 0.14;
              ui::stepTokenAnim(app.meter);
            }
            return doTick(app.tick, quietTicks(app));
          },
          [&](const SessTitleMsg& m) -> Cmd {
            app.session.setTitle(m.text);
            return {};
          },
          [&](const tea::KeyMsg& k) -> Cmd {
            return app.screen == Screen::chat ? chatKey(app, k) : homeKey(app, k);
          },
          [&](const ErrMsg& m) -> Cmd {
            // A request refused as too long for the model is compacted and
            // sent again, once per turn.
            if (m.contextFull && app.turn.phase() == TurnPhase::streaming &&
                !app.compactRetried && compactable(app)) {
              app.compactRetried = true;
              addEntry(app, ChatMsg{.kind = MsgKind::assistant,
                                    .text = "_the service found the conversation too long for "
                                            "the model: compacting it and sending it again._"});
              return startCompaction(app, CompactWhy::refused);
            }
            onErr(app, m);
            return {};
          },
          [&](const CompactDoneMsg& m) -> Cmd { return onCompactDone(app, m); },
          [&](const tea::MouseMsg& m) -> Cmd {
            if (app.screen == Screen::chat) chatMouse(app, m);
            return {};
          },
          [&](const StreamDone& m) -> Cmd { return onStreamDone(app, m); },
          [&](const ToolResultMsg& m) -> Cmd {
            onToolResult(app, m);
            return {};
          },
          [&](const tea::WindowSizeMsg& m) -> Cmd {
            onWindowSize(app, m);
            return {};
          },
          [&](const FrameShownMsg& m) -> Cmd { return onFrameShown(app, m); },
          [&](const ToolsDoneMsg& m) -> Cmd { return onToolsDone(app, m); },
          [&](const RunDoneMsg& m) -> Cmd {
            onRunDone(app, m);
            return {};
          },
          [&](const StreamDelta& m) -> Cmd {
            onDelta(app, m);
            return holdUntilDrawn(m.receipt);
          },
          [&](const SavedMsg& m) -> Cmd {
            reportSave(app, m.result);
            return {};
          },
          [&](const ModelsMsg& m) -> Cmd {
            onModels(app, m);
            return {};
          },
          [&](const ChargeSavedMsg& m) -> Cmd {
            app.meter.settle(m.day, m.used);
            reportSave(app, m.result);
            return {};
          },
      },
      msg);
}

Cmd App::Ending() {
  Cmd stop = quitTurn(*this);
  return tea::batch<Msg>({std::move(stop), takeSaves(*this)});
}

tea::Frame App::View() const {
  return ui::view(*this);
}
