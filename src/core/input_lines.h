// The two input lines, the home screen's and the chat screen's, and the
// lines sent before, which ctrl+p and ctrl+n bring back into either.
#pragma once

#include <string>

#include "core/edit_line.h"
#include "core/recall.h"

struct InputLines {
  EditLine home;  // typed on the home screen
  EditLine chat;  // typed on the chat screen
  Recall recall;

  // `line`, as it is kept, is now the newest line sent; a walk starts again
  // from it.
  void remember(std::string line);
  // Walks one line back (`older`) or forward through the lines sent and
  // puts that line in place of `line`. False when the walk is at its end
  // and `line` stays as it was.
  bool walk(EditLine& line, bool older);
};
