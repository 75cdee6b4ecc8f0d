/*
 * The first non-empty title sticks, each title accepted goes to the journal if there is one, and
 * startTitle() succeeds once.
 */
#include "core/live_session.h"

#include "state/budget.h"

void LiveSession::setTitle(const std::string& text) {
  if (!title.empty()) return;
  title = text;
  if (journal) journal->title(text);
}

bool LiveSession::startTitle() {
  if (titleStarted) return false;
  titleStarted = true;
  return true;
}

void LiveSession::addTokens(int64_t n) {
  tokens = satAdd(tokens, n);
}
