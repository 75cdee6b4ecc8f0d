#include "core/input_lines.h"

#include <optional>
#include <utility>

#include "state/history_file.h"

void InputLines::remember(std::string line) {
  recall.reset(withLine(recall.lines(), std::move(line)));
}

bool InputLines::walk(EditLine& line, bool older) {
  std::optional<std::string> recalled = older ? recall.older(line) : recall.newer();
  if (!recalled) return false;
  line = std::move(*recalled);
  return true;
}
