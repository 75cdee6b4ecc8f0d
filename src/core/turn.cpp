/*
 * Moves a conversation turn between phases; each transition first checks the phase it may leave. A
 * turn goes through `send`, then `step` and `followUp` for each tool step, then `end`, while `ask`
 * with `accept` or `refuse` puts the user's answer in between. `confirm_` is filled exactly while
 * the phase is confirming, which `accept` relies on when it dereferences it.
 */
#include "core/turn.h"

#include <atomic>
#include <utility>

uint64_t nextConfirmId() {
  static std::atomic<uint64_t> counter{0};
  // Atomic, so callers on different threads cannot draw the same number; the first id is 1.
  return ++counter;
}

bool Turn::busy() const {
  return phase_ == TurnPhase::streaming || phase_ == TurnPhase::stepping ||
         phase_ == TurnPhase::running || phase_ == TurnPhase::compacting;
}

bool Turn::compact() {
  if (phase_ != TurnPhase::idle && phase_ != TurnPhase::streaming &&
      phase_ != TurnPhase::stepping)
    return false;
  phase_ = TurnPhase::compacting;
  return true;
}

bool Turn::compacted() {
  if (phase_ != TurnPhase::compacting) return false;
  // `steps_` is left as it was, so a summary made in mid-turn does not restart the step count.
  phase_ = TurnPhase::streaming;
  return true;
}

bool Turn::send() {
  if (phase_ != TurnPhase::idle) return false;
  phase_ = TurnPhase::streaming;
  steps_ = 0;
  // Cleared so that a call made in the previous turn is not taken for a repeat within this one.
  lastStepSigs_ = {};
  return true;
}

bool Turn::followUp() {
  if (phase_ != TurnPhase::stepping) return false;
  phase_ = TurnPhase::streaming;
  return true;
}

bool Turn::step(Signatures sigs) {
  if (phase_ != TurnPhase::streaming) return false;
  phase_ = TurnPhase::stepping;
  steps_ += 1;
  lastStepSigs_ = std::move(sigs);
  return true;
}

bool Turn::ask(ConfirmRequest request) {
  if (phase_ != TurnPhase::streaming && phase_ != TurnPhase::idle) return false;
  phase_ = TurnPhase::confirming;
  confirm_ = std::move(request);
  return true;
}

std::vector<ToolCall> Turn::accept(Signatures sigs) {
  if (phase_ != TurnPhase::confirming) return {};
  // The calls must be moved out before the reset destroys the request that holds them.
  std::vector<ToolCall> calls = std::move(confirm_->calls);
  confirm_.reset();
  phase_ = TurnPhase::stepping;
  steps_ += 1;
  lastStepSigs_ = std::move(sigs);
  return calls;
}

bool Turn::refuse() {
  if (phase_ != TurnPhase::confirming) return false;
  confirm_.reset();
  phase_ = TurnPhase::idle;
  steps_ = 0;
  return true;
}

bool Turn::run() {
  if (phase_ != TurnPhase::idle) return false;
  phase_ = TurnPhase::running;
  return true;
}

bool Turn::runEnded() {
  if (phase_ != TurnPhase::running) return false;
  phase_ = TurnPhase::idle;
  return true;
}

bool Turn::end() {
  if (!busy() && phase_ != TurnPhase::idle) return false;
  phase_ = TurnPhase::idle;
  steps_ = 0;
  return true;
}

const char* phaseName(TurnPhase phase) {
  switch (phase) {
    case TurnPhase::idle:
      return "idle";
    case TurnPhase::streaming:
      return "streaming";
    case TurnPhase::stepping:
      return "stepping";
    case TurnPhase::confirming:
      return "confirming";
    case TurnPhase::running:
      return "running";
    case TurnPhase::compacting:
      return "compacting";
  }
  return "?";
}
