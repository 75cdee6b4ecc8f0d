// The application model, its companion types and the messages of the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/input_lines.h"
#include "core/live_session.h"
#include "core/panels.h"
#include "core/token_meter.h"
#include "core/transcript.h"
#include "core/turn.h"
#include "service/messages.h"
#include "state/atomic_file.h"
#include "state/budget.h"
#include "state/catalog.h"
#include "state/conversation.h"
#include "state/project_notes.h"
#include "tea/cmd.h"
#include "tea/frame.h"
#include "tea/msg.h"
#include "tools/approval.h"
#include "tools/beneath.h"
#include "tools/reply_doc.h"
#include "tools/sandbox.h"
#include "tools/tool_call.h"

enum class Screen : uint8_t { home, chat };

// Why the conversation is being compacted: /compact, a request that would
// fill the context window, or one the service refused as too long.
enum class CompactWhy : uint8_t { asked, full, refused };

// What a frame showed of the confirmation box.
struct ConfirmDrawn {
  uint64_t request = 0;  // the request's id; 0 when the frame showed no box
  int64_t width = 0;     // the width its list was laid out for
  int64_t top = 0;       // the first list row in view
  int64_t bottom = 0;    // one past the last list row in view
  int64_t total = 0;     // list rows in all
};

// Messages that the program defines; those of the service come from
// service/messages.h.
struct TickMsg {
  int64_t n = 0;
  // How many 90 ms ticks it stands for: more than one when the screen had
  // nothing to show in between.
  int64_t ticks = 1;
};
struct ToolResultMsg {
  std::string tool;
  std::string cmd;  // the call's summary
  std::string out;
  bool ok = false;
  std::string auditErr;  // the audit record could not be written: why
  std::string diff;      // what a write or an edit changed, for its card
};
struct ToolsDoneMsg {
  std::string combined;
};
// A command run directly with /run has ended.
struct RunDoneMsg {
  std::string cmd;
  std::string out;
  bool ok = false;
  std::string auditErr;  // the audit record could not be written: why
};

// A frame was written; what it showed that updates go by: the runtime
// sends it after each frame, and the model keeps the last one.
struct FrameShownMsg {
  // The chat screen's card keys in transcript order; `selCard` indexes
  // them. Shared between frames while they stay the same, so that a frame
  // does not copy them.
  std::shared_ptr<const std::vector<std::string>> cards;
  // The furthest `scroll` goes: the transcript's rows beyond its window.
  int64_t scrollMost = 0;
  // Whether the chat screen's filler, which moves on every tick, was shown.
  bool filler = false;
  // What it showed of the confirmation box.
  ConfirmDrawn confirm;

  const std::vector<std::string>& cardKeys() const {
    static const std::vector<std::string> none;
    return cards ? *cards : none;
  }
};

// A save of a state file, made off the loop, has ended (see core/saves.h).
struct SavedMsg {
  SaveResult result;
};
// A charge of the day's tokens has been saved: the day's count as it now
// stands in usage.json, which other copies of the program may have raised.
struct ChargeSavedMsg {
  std::string day;
  int64_t used = 0;
  SaveResult result;
};

// The summary of a compaction has come: its text, the completion tokens it
// cost, or the error.
struct CompactDoneMsg {
  std::string summary;
  int64_t toks = 0;
  std::string error;
};

// The service's list of models has come, or could not be had.
struct ModelsMsg {
  std::vector<ModelEntry> models;  // cleaned; empty on a failure
  std::string error;               // why it could not be had
};

using Msg = std::variant<tea::KeyMsg, tea::MouseMsg, tea::WindowSizeMsg, TickMsg, StreamDelta,
                         StreamDone, ErrMsg, SessTitleMsg, ToolResultMsg, ToolsDoneMsg, RunDoneMsg,
                         FrameShownMsg, SavedMsg, ChargeSavedMsg, ModelsMsg,
                         CompactDoneMsg>;
using Cmd = tea::Cmd<Msg>;

// The wall clock that dates the token budget. The model carries its own, so
// tests can set the date instead of waiting for midnight.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
inline std::chrono::system_clock::time_point systemNow() { return std::chrono::system_clock::now(); }

// The application model. The runtime keeps one live value and updates it in
// place.
struct App {
  Screen screen = Screen::home;
  int w = 80;  // terminal width in cells
  int h = 24;  // terminal height in rows
  // The window is smaller than the screen is laid out for (too small a
  // window is laid out at 80 × 24): the terminal shows only part of a frame.
  bool windowCut = false;
  int64_t tick = 0;
  double prismT = 0;
  std::string email;
  // Behaves as a list of entries; it also notes which entries may have
  // changed, so a frame lays out only those.
  Transcript<ChatMsg> msgs;
  // Whether /copy also puts the reply on the clipboard (OSC 52): off where
  // the terminal is known to show the request instead.
  bool clipboard = false;
  // The working directory when the program started: the tree the file tools
  // stay in, and the folder a session is filed under. Empty if unknown.
  std::string workDir;
  // Which folder that is, so that a name swapped later is not followed.
  std::optional<DirId> workDirId;
  // The sandbox every tool command runs in, chosen at start.
  Sandbox sandbox;
  // Which calls ask before they run, chosen at start; and the calls
  // answered "always" (by allowKey), which ask no more this session.
  Approval approval = Approval::destructive;
  std::set<std::string> allowedAlways;
  // The program's data folder: config.json, usage.json, the history, the
  // sessions and the audit log. Set once at start.
  std::string dataDir;
  // The key sent with every request; outside text shows only its mask.
  std::string apiKey;
  // The base address names a service other than the built-in one: its
  // models are asked for, and its limit notes say how to lift the budget.
  bool otherService = false;
  // The project's instructions (AGENTS.md files), sent after the system
  // prompt; read at start and again before a turn when they changed.
  ProjectNotes projectNotes;
  // The models this run offers: the built-in ones, or the list config.json
  // gives, or (for another service) the list the service last gave, plus a
  // saved model or one named by the environment that the list lacks. Set at
  // start; replaced once by the service's list when it is asked for.
  std::vector<ModelEntry> models = builtinModels();
  // Ask the service for its models at start (another service, and no list
  // in config.json).
  bool askModels = false;
  // The chosen model was saved or named by the environment: it stays on
  // offer even when the service's list lacks it.
  bool modelPinned = false;
  // The model and effort chosen in the pickers, saved in config.json.
  Choice chosen;
  // The home and chat screens' input lines and the lines sent before.
  InputLines inputs;
  // The turn: its phase, the step waiting for an answer, the steps run.
  Turn turn;
  SlashPanel slash;
  Pickers pickers;
  std::vector<HistRec> history;
  std::string lastUser;
  // Whether the note that a line was sent with the API key masked has been
  // shown: it is shown once a run.
  bool keyMaskNoted = false;
  LiveSession session;
  std::map<std::string, bool> expanded;
  int64_t selCard = -1;
  // A turn ended with no card selected while the last frame showed none:
  // the next frame shows the first card selected (see shownCard), and its
  // report makes that the selection.
  bool selectFirstCard = false;
  int64_t scroll = 0;
  // The entry the streaming reply goes into, wherever notes put it; -1 while
  // no reply streams.
  int64_t liveReply = -1;
  // The streaming reply read as its fragments arrive, stamped with the
  // transcript stamp of the text it has read; the screen lays the reply out
  // from it and the step loop takes the reply's calls from it.
  ReplyDoc reply;
  // What the running tool step has reported so far, as it goes back to the
  // model.
  std::string stepOut;
  // The last audit-log failure shown, so a lasting one shows once.
  std::string auditErrShown;
  TokenMeter meter;
  // Compaction: the share of the context window (percent) past which it
  // happens before a request (0: never), why the one under way was started,
  // and whether the refused request of this turn was already sent again.
  int64_t autoCompact = 85;
  CompactWhy compactWhy = CompactWhy::asked;
  bool compactRetried = false;
  // The prompt tokens of the last request: the service's count, or an
  // estimate when it gave none; 0 before any.
  int64_t ctxUsed = 0;
  WallClock clock = systemNow;
  // Save failures already told ("path\nkind"): each kind is told once,
  // until that file is saved again.
  std::set<std::string> saveFailures;
  // The saves decided by the update under way, made off the loop once it is
  // over (see core/saves.h).
  std::vector<Cmd> saves;
  // What the last frame written showed (see FrameShownMsg).
  FrameShownMsg lastFrame;

  Cmd Init();
  Cmd Update(const Msg& msg);
  // The program is ending (a signal): a turn under way stops as it does on
  // quitting, and what that changed is saved.
  Cmd Ending();
  // The screen, with the card key of each transcript row as its tag.
  tea::Frame View() const;

 private:
  // Update without the saves it decided.
  Cmd step(const Msg& msg);
};

// The card a frame shows selected: `selCard`, or the first card when a turn
// has just ended with none selected.
inline int64_t shownCard(const App& app) {
  if (app.selCard >= 0 || !app.selectFirstCard || app.turn.busy()) return app.selCard;
  return 0;
}

// Adds an entry to the transcript: at the end, or just above the reply that
// is streaming, so that the reply stays one entry.
void addEntry(App& app, ChatMsg entry);
// Adds a record to the history.
void addRecord(App& app, HistRec rec);
// Adds the empty entry the next reply streams into.
void startReply(App& app);
// The streaming reply, as it now stands, has ended; nothing when none streams.
void endReply(App& app);
// Keeps only the first `history` records and `entries` transcript entries.
void cutBack(App& app, size_t history, size_t entries);
