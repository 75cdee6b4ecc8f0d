/*
 * Builds the list of models to choose from, out of config.json, a service's listing or the cache
 * of one, with the built-in models to fall back on. The configured list is taken whole or not at
 * all: one bad entry rejects it with a message. Listed and cached entries are instead dropped
 * singly and silently. keepSavedModel and useEnvModel work on a finished list and add an id it
 * lacks at the end, because a choice is an index into that list and the earlier rows must keep
 * their places.
 */
#include "state/model_list.h"

#include <fmt/format.h>

#include <cstdlib>
#include <set>
#include <variant>

#include "text/utf8.h"
#include "state/config.h"
#include "state/shown_text.h"

namespace {

constexpr size_t mostModels = 64;
constexpr size_t longestId = 256;
// These limits count bytes, not characters: a name of two-byte letters may have 32 of them.
constexpr size_t longestName = 64;
constexpr size_t longestDesc = 200;
// More tokens than any model's window: a larger number is a mistake.
constexpr uint64_t maxContext = 1ULL << 40;

// Valid UTF-8 without control characters (C0, DEL, C1): safe to show and to
// send as it is.
bool plainText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decodeRune(s, i);
    // Tabs and line breaks are below 0x20 and so refused too; 0xa0, the first code point after C1,
    // passes.
    if (r.invalid() || r.cp < 0x20 || (r.cp >= 0x7f && r.cp < 0xa0)) return false;
    i += r.len;
  }
  return true;
}

// Plain text that also shows as it is: no character drawn as nothing or
// turning text around (bidirectional controls, zero-width spaces), which
// could make one service's id pass for another.
bool visibleText(std::string_view s) {
  // This comes first so that the loop below meets only valid runes.
  if (!plainText(s)) return false;
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decodeRune(s, i);
    if (utf8::defaultIgnorable(r.cp)) return false;
    i += r.len;
  }
  return true;
}

// The text of member `key` of an entry: nothing when absent or null; what is
// wrong otherwise.
struct Member {
  std::optional<std::string> text;
  std::string problem;
};

// Checks type, then characters, then length, and reports the first that fails. An empty string
// comes back as a text that is present but empty, so callers test for both.
Member member(const nlohmann::json& entry, const char* key, size_t longest) {
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return {};
  if (!it->is_string()) return {{}, fmt::format("\"{}\" is not text", key)};
  std::string text = it->get<std::string>();
  if (!plainText(text)) return {{}, fmt::format("\"{}\" holds control characters", key)};
  if (text.size() > longest)
    return {{}, fmt::format("\"{}\" is longer than {} bytes", key, longest)};
  return {std::move(text), ""};
}

// Entry `n` (from 1) as a model, or what is wrong with it.
std::variant<ModelEntry, std::string> readEntry(const nlohmann::json& entry, size_t n) {
  if (!entry.is_object()) return fmt::format("entry {} is not an object", n);
  Member id = member(entry, "id", longestId);
  Member name = member(entry, "name", longestName);
  Member desc = member(entry, "description", longestDesc);
  // With several bad members, the first in the order id, name, description is reported.
  for (const Member* m : {&id, &name, &desc})
    if (!m->problem.empty()) return fmt::format("entry {}: {}", n, m->problem);
  if (!id.text || id.text->empty()) return fmt::format("entry {} has no \"id\"", n);
  ModelEntry model;
  model.request = *id.text;
  // What is shown comes from outside: neutralised once, here, for every
  // place that shows it. The id goes to the service as it is.
  model.shown = shownText(name.text && !name.text->empty() ? *name.text : *id.text);
  model.desc = shownText(desc.text.value_or(""));
  if (const auto it = entry.find("context"); it != entry.end() && !it->is_null()) {
    // Negative and fractional numbers fail here, and so does 1e5, which the parser holds as
    // floating point. The upper bound also keeps the conversion to a signed number exact.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > maxContext)
      return fmt::format("entry {}: \"context\" is not a whole number of tokens", n);
    model.context = static_cast<int64_t>(it->get<uint64_t>());
  }
  return model;
}

}  // namespace

ModelList readModelList(const nlohmann::json& value) {
  if (!value.is_array()) return {{}, "it is not a list"};
  // An empty list counts as a problem, so a result without one holds at least one model.
  if (value.empty()) return {{}, "the list is empty"};
  if (value.size() > mostModels) return {{}, fmt::format("more than {} entries", mostModels)};
  ModelList list;
  std::set<std::string> ids;
  for (size_t i = 0; i < value.size(); ++i) {
    auto entry = readEntry(value[i], i + 1);
    if (auto* problem = std::get_if<std::string>(&entry)) return {{}, std::move(*problem)};
    auto& model = std::get<ModelEntry>(entry);
    // The later of two equal ids is named: if entries 1 and 3 match, the message says entry 3.
    if (!ids.insert(model.request).second)
      return {{}, fmt::format("entry {} repeats an id", i + 1)};
    list.models.push_back(std::move(model));
  }
  return list;
}

LoadedModels loadModels(const std::string& dataDir) {
  const nlohmann::json value = configValue(loadConfig(dataDir), "models");
  // A missing member comes back discarded; like null, it gives the built-in models without a
  // message.
  if (value.is_discarded() || value.is_null()) return {builtinModels(), "", false};
  ModelList list = readModelList(value);
  if (!list.problem.empty())
    return {builtinModels(),
            "config.json \"models\" ignored (" + list.problem + "); the built-in models are used",
            false};
  return {std::move(list.models), "", true};
}

std::vector<ModelEntry> serviceModels(const std::vector<ServiceModel>& listed) {
  const std::vector<ModelEntry> builtin = builtinModels();
  std::vector<ModelEntry> out;
  std::set<std::string> ids;
  for (const ServiceModel& m : listed) {
    // Counts accepted rows only, so skipped entries do not use up the limit.
    if (out.size() == mostModels) break;
    // The insert comes last, so only an id that passed the other checks is recorded; of equal ids
    // the first stays.
    if (m.id.empty() || m.id.size() > longestId || !visibleText(m.id) || !ids.insert(m.id).second)
      continue;
    // A known id takes the built-in row whole, and the context the service listed for it is not
    // used.
    if (auto row = modelByName(builtin, m.id)) {
      out.push_back(builtin[*row]);
      continue;
    }
    // A context outside 1 to maxContext becomes 0 and the model stays; testing the sign first
    // keeps a negative number from turning into a huge unsigned one.
    const int64_t context = m.context > 0 && static_cast<uint64_t>(m.context) <= maxContext ? m.context : 0;
    out.push_back(ModelEntry{.shown = shownText(m.id), .request = m.id, .desc = "", .context = context});
  }
  return out;
}

std::vector<ModelEntry> loadModelsCache(const std::string& dataDir) {
  const auto text = statefile::readFile(dataPath(dataDir, modelsCacheFile));
  if (!text) return {};
  const nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  // Text that does not parse gives a discarded value, which is no array either, so a damaged cache
  // yields an empty list.
  if (!j.is_array()) return {};
  std::vector<ServiceModel> listed;
  for (const auto& entry : j) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
    ServiceModel m{entry["id"].get<std::string>(), 0};
    if (entry.contains("context") && entry["context"].is_number_unsigned() &&
        entry["context"].get<uint64_t>() <= maxContext)
      m.context = static_cast<int64_t>(entry["context"].get<uint64_t>());
    listed.push_back(std::move(m));
  }
  // Cached entries pass the same checks as a fresh listing, and built-in ids get their full rows
  // back.
  return serviceModels(listed);
}

std::string modelsCacheText(const std::vector<ModelEntry>& models) {
  nlohmann::json out = nlohmann::json::array();
  // Only the id and the context are stored; loadModelsCache rebuilds the shown name and the
  // description from the id.
  for (const ModelEntry& m : models) out.push_back({{"context", m.context}, {"id", m.request}});
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The result tells whether a non-empty model name is saved, not whether a row was added: it is
// true even when `offer` is false or the id is refused.
bool keepSavedModel(const std::string& dataDir, std::vector<ModelEntry>& models, bool offer) {
  const nlohmann::json saved = configValue(loadConfig(dataDir), "model");
  if (!saved.is_string() || saved.get<std::string>().empty()) return false;
  const std::string id = saved.get<std::string>();
  if (offer && !modelByName(models, id) && id.size() <= longestId && plainText(id))
    models.push_back(ModelEntry{.shown = shownText(id), .request = id, .desc = "saved choice"});
  return true;
}

// The returned text is an error, and then `models` and `chosen` are unchanged; nothing is returned
// both when the variable is unset or empty and when its model was chosen.
std::optional<std::string> useEnvModel(std::vector<ModelEntry>& models, Choice& chosen) {
  const char* env = std::getenv(modelEnv);
  if (env == nullptr || *env == '\0') return std::nullopt;
  const std::string id = env;
  if (id.size() > longestId || !plainText(id))
    return fmt::format("velmar: {} is not a model id (plain text of at most {} bytes)", modelEnv,
                       longestId);
  if (auto row = modelByName(models, id)) {
    chosen.model = static_cast<int64_t>(*row);
    return std::nullopt;
  }
  models.push_back(ModelEntry{.shown = shownText(id), .request = id, .desc = "set by VELMAR_MODEL"});
  // The new row is the last: with 5 models before, the list has 6 and the choice is 5.
  chosen.model = static_cast<int64_t>(models.size() - 1);
  return std::nullopt;
}
