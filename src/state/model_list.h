// The models a run offers: a list in config.json for a compatible service
// of the user's own, and one model named by the environment for one run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/catalog.h"

// The variable that names the model of one run.
inline constexpr const char* modelEnv = "VELMAR_MODEL";

// The "models" member of config.json read as a catalogue, or what is wrong
// with it. Each entry is {"id": …, "name": …, "description": …}: "id" is
// what requests carry (required), "name" what is shown (defaults to the id),
// "description" optional. Every text must be plain (valid UTF-8, no control
// characters) and short; the ids must differ.
struct ModelList {
  std::vector<ModelEntry> models;
  std::string problem;  // empty when `models` is the list
};
ModelList readModelList(const nlohmann::json& value);

// The models a run offers, and the one-line note telling why a list that
// config.json holds was not used ("" when there is nothing to tell).
struct LoadedModels {
  std::vector<ModelEntry> models;
  std::string note;
};

// The catalogue config.json in the data folder `dataDir` lists, or the
// built-in one when it lists none or its list cannot be used.
LoadedModels loadModels(const std::string& dataDir);

// The model VELMAR_MODEL names for this run, chosen in `chosen` (appended to
// `models`, shown as itself, when it is not in it). Returns the message for
// standard error when the value cannot be a model id; a variable that is
// unset or empty changes nothing.
std::optional<std::string> useEnvModel(std::vector<ModelEntry>& models, Choice& chosen);
