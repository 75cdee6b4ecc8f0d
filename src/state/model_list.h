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

// One model as a service's list names it: its id, and its context window
// when the list says (0 when not).
struct ServiceModel {
  std::string id;
  int64_t context = 0;
};

// The models a service listed, cleaned as config.json's "models" are: an
// id that is empty, not plain text (or holding characters drawn as nothing,
// such as bidirectional controls) or longer than 256 bytes, and a repeated
// one, is left out; at most 64 are kept. An id of the built-in catalogue
// keeps that entry's name, description and context window.
std::vector<ModelEntry> serviceModels(const std::vector<ServiceModel>& listed);

// The file in the data folder that keeps the last list a service gave, for
// the next start.
inline constexpr const char* modelsCacheFile = "models.json";

// The list kept in `dataDir` (cleaned as above); empty when there is none.
std::vector<ModelEntry> loadModelsCache(const std::string& dataDir);
// Its text: a JSON array of {"id": …, "context": …}.
std::string modelsCacheText(const std::vector<ModelEntry>& models);

// The models a run offers, and the one-line note telling why a list that
// config.json holds was not used ("" when there is nothing to tell).
struct LoadedModels {
  std::vector<ModelEntry> models;
  std::string note;
  bool configured = false;  // config.json lists them
};

// The catalogue config.json in the data folder `dataDir` lists, or the
// built-in one when it lists none or its list cannot be used.
LoadedModels loadModels(const std::string& dataDir);

// Whether config.json holds a saved "model". With `offer`, a saved id that
// `models` lacks is added to it (shown as itself), so the choice is kept
// while another service's list is not known yet or does not name it.
bool keepSavedModel(const std::string& dataDir, std::vector<ModelEntry>& models, bool offer);

// The model VELMAR_MODEL names for this run, chosen in `chosen` (appended to
// `models`, shown as itself, when it is not in it). Returns the message for
// standard error when the value cannot be a model id; a variable that is
// unset or empty changes nothing.
std::optional<std::string> useEnvModel(std::vector<ModelEntry>& models, Choice& chosen);
