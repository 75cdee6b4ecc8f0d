// The panels that open above the chat screen's input: the slash command
// panel, which follows the line being typed, and the model and effort
// pickers, driven by the arrow keys while one is open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/catalog.h"

enum class Picker : uint8_t { none, model, effort };

struct SlashPanel {
  bool shown = false;
  // The line as typed when it last began with "/": what the panel matches.
  std::string query;

  // Characters were typed into `line`: a line that begins with "/" opens the
  // panel and the panel follows it; any other closes it.
  void typed(const std::string& line);
  // Characters were taken off the end of `line`: the panel follows a line
  // that still begins with "/" and closes on any other.
  void cut(const std::string& line);
  void close() { shown = false; }
};

struct Pickers {
  Picker open = Picker::none;
  int64_t sel = 0;  // the highlighted row

  // Opens the picker `which` with the row `current` highlighted.
  void show(Picker which, int64_t current);
  // A key while a picker is open: up and down move the highlight (no wrap
  // around), esc closes, and enter closes and gives the highlighted row.
  // `models` is the model picker's catalogue.
  std::optional<int64_t> key(std::string_view type, const std::vector<ModelEntry>& models);
};

// Rows of the open picker's catalogue: efforts for the effort picker,
// `models` otherwise.
int64_t pickerN(const Pickers& pickers, const std::vector<ModelEntry>& models);
