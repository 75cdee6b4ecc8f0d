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

// Sets the catalogue from config.json in the data folder `dataDir` when it
// lists models. Returns the one-line note telling why a list that is there
// was not used, else "".
std::string loadModels(const std::string& dataDir);

// The model VELMAR_MODEL names for this run, chosen in `chosen` (appended to the
// catalogue, shown as itself, when it is not in it). Returns the message
// for standard error when the value cannot be a model id; a variable that
// is unset or empty changes nothing.
std::optional<std::string> useEnvModel(Choice& chosen);
