// A turn of the conversation as one state machine: what it is doing now (its
// phase) and what the phase carries. The phase changes only through the
// transitions below, all in turn.cpp; a transition that does not apply to
// the phase the turn is in changes nothing and says so.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool_call.h"

// Unique across the process: an id that names one confirmation request.
uint64_t nextConfirmId();

// A tool step waiting for the user's yes or no.
struct ConfirmRequest {
  std::vector<ToolCall> calls;
  std::string shown;  // the first call of the step that asks
  // What a yes would change, call by call (a write's or an edit's diff);
  // empty for the others, or none at all.
  std::vector<std::string> previews{};
  // A step the model asked for, rather than a /run the user typed: a no
  // is reported to the model.
  bool fromModel = false;
  int64_t top = 0;    // first row of the box's list in view
  // Answers count only once a frame showing the box was written before the
  // key was read; a yes only once a frame showed the list's last row.
  bool armed = false;
  bool seenAll = false;
  // The list's rows that frames have shown as one run from the first, at
  // the width they were shown at: a row below a gap no frame drew is not
  // counted as seen.
  int64_t seenTo = 0;
  int64_t seenWidth = -1;
  // Which request this is: copies share it, no other request has it, so a
  // report of what a frame showed is never taken for a later request's.
  uint64_t id = nextConfirmId();
};

enum class TurnPhase : uint8_t {
  idle,        // nothing runs: a line may be sent
  streaming,   // a request is out and its reply streams in
  stepping,    // a tool step of the turn runs
  confirming,  // a step waits for the user's yes or no
  running,     // a command run directly with /run holds the turn
  compacting,  // the model writes a summary of the conversation to go on from
};

class Turn {
 public:
  using Signatures = std::map<std::string, bool>;

  TurnPhase phase() const { return phase_; }
  // A request, a step or a direct run is under way: no new line is sent and
  // esc stops it. A waiting confirmation is not busy: nothing runs.
  bool busy() const;
  // The tool steps this turn has run.
  int64_t steps() const { return steps_; }
  // The step waiting for an answer; none outside `confirming`.
  const ConfirmRequest* confirm() const { return confirm_ ? &*confirm_ : nullptr; }
  ConfirmRequest* confirm() { return confirm_ ? &*confirm_ : nullptr; }
  // The signatures of the last step's calls: a repeat of one in the next
  // reply is not run again.
  const Signatures& lastStepSigs() const { return lastStepSigs_; }

  // idle → streaming: a line goes to the model as a new turn.
  bool send();
  // stepping → streaming: the step's output goes back to the model.
  bool followUp();
  // streaming → stepping: the reply's calls `sigs` run as the next step.
  bool step(Signatures sigs);
  // streaming → confirming (a reply's step), or idle → confirming (a direct
  // /run): `request` waits for the user.
  bool ask(ConfirmRequest request);
  // confirming → stepping: the waiting step was answered and runs as the
  // turn's next step; its calls are returned, `sigs` being theirs.
  std::vector<ToolCall> accept(Signatures sigs);
  // confirming → idle: the waiting step was refused and the turn ends.
  bool refuse();
  // idle → running: a direct /run holds the turn. Beside a busy turn the
  // run holds nothing.
  bool run();
  // running → idle: the run that held the turn ended.
  bool runEnded();
  // idle, streaming or stepping → compacting: the conversation is
  // summarised (by /compact, before a request that would fill the context
  // window, or after the service refused one as too long).
  bool compact();
  // compacting → streaming: the request waiting for the summary goes out.
  bool compacted();
  // streaming, stepping, running or compacting → idle: the turn is over
  // (ended, failed or stopped) and the next starts counting steps afresh.
  // Idle stays idle; a waiting confirmation is ended only by its answer.
  bool end();

 private:
  TurnPhase phase_ = TurnPhase::idle;
  int64_t steps_ = 0;
  std::optional<ConfirmRequest> confirm_;
  Signatures lastStepSigs_;
};

// A phase's name, for messages and test names.
const char* phaseName(TurnPhase phase);
