// The model and effort catalogues, the choice between them, and the slash
// command table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ModelEntry {
  std::string shown;    // what pickers and notes show
  std::string request;  // what requests carry and preferences store
  std::string desc;
  int64_t context = 0;  // the context window in tokens; 0 when not known
  bool operator==(const ModelEntry&) const = default;
};

// The models of the built-in service.
inline std::vector<ModelEntry> builtinModels() {
  return {
      {"velmar-x1", "velmar-x1", "Flagship · deepest reasoning", 131072},
      {"velmar-x0.5", "velmar-x0.5", "Fast · lighter and cheaper", 32768},
  };
}

struct EffortEntry {
  std::string_view name;
  int64_t stepLimit;  // most tool steps for one user turn
  std::string_view desc;
};

inline constexpr std::array<EffortEntry, 4> efforts{{
    {"low", 8, "quick · short answers"},
    {"medium", 18, "balanced (default)"},
    {"high", 32, "deeper · keeps going"},
    {"max", 60, "exhaustive · until done"},
}};

// The row of `models` whose request name is `name`, if any.
inline std::optional<size_t> modelByName(const std::vector<ModelEntry>& models,
                                         std::string_view name) {
  for (size_t i = 0; i < models.size(); ++i)
    if (models[i].request == name) return i;
  return std::nullopt;
}

// The row of the effort called `name`, if any.
constexpr std::optional<size_t> effortByName(std::string_view name) {
  for (size_t i = 0; i < efforts.size(); ++i)
    if (efforts[i].name == name) return i;
  return std::nullopt;
}

// The model and effort chosen: rows of the run's models and of `efforts`.
struct Choice {
  int64_t model = 0;
  int64_t effort = 1;
  bool operator==(const Choice&) const = default;
};

// The request name of row `row` of `models`; the first model's when there
// is no such row.
inline std::string modelRequestName(const std::vector<ModelEntry>& models, int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(models.size())) row = 0;
  return models[static_cast<size_t>(row)].request;
}

// The name of effort row `row`; the default's when there is no such row.
inline std::string_view effortNameAt(int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(efforts.size())) row = 1;
  return efforts[static_cast<size_t>(row)].name;
}

struct SlashCmd {
  std::string_view name;
  std::string_view desc;
};

inline constexpr std::array<SlashCmd, 14> slashCmds{{
    {"/help", "show all commands"},
    {"/model", "pick model (arrow keys)"},
    {"/effort", "reasoning depth (arrow keys)"},
    {"/clear", "clear conversation"},
    {"/reset", "reset context"},
    {"/retry", "re-run last question"},
    {"/run <cmd>", "run shell command directly"},
    {"/cwd", "show working directory"},
    {"/copy", "show last reply to copy"},
    {"/keys", "key status"},
    {"/sid", "session id, title & token spend"},
    {"/about", "about velmar"},
    {"/compact [focus]", "summarize to free the context"},
    {"/exit", "quit"},
}};
