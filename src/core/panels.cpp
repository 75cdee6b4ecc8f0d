/*
 * Keeps the slash panel in step with the edited line, and moves a picker's highlight until enter
 * or esc closes it.
 */
#include "core/panels.h"

#include <algorithm>

void SlashPanel::typed(const std::string& line) {
  shown = line.starts_with('/');
  if (shown) query = line;
}

// Never opens the panel: on a closed one, a line still beginning with "/" only updates the query.
void SlashPanel::cut(const std::string& line) {
  if (line.starts_with('/'))
    query = line;
  else
    shown = false;
}

void Pickers::show(Picker which, int64_t current) {
  sel = current;
  open = which;
}

std::optional<int64_t> Pickers::key(std::string_view type, const std::vector<ModelEntry>& models) {
  // Counted before enter or esc clears `open`, which decides whose rows pickerN counts.
  const int64_t n = pickerN(*this, models);
  if (type == "up") {
    if (sel > 0) sel -= 1;
  } else if (type == "down") {
    if (sel < n - 1) sel += 1;
  } else if (type == "enter") {
    open = Picker::none;
    return std::clamp<int64_t>(sel, 0, n - 1);
  } else if (type == "esc") {
    open = Picker::none;
  }
  return std::nullopt;
}

int64_t pickerN(const Pickers& pickers, const std::vector<ModelEntry>& models) {
  return pickers.open == Picker::effort ? static_cast<int64_t>(efforts.size())
                                        : static_cast<int64_t>(models.size());
}
