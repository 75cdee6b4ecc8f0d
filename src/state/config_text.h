// config.json as text: its members are kept as the JSON text they were
// read as, so a save writes back byte for byte what it did not set itself
// (numbers such as 1e2 or a 20-digit integer would change in a round trip
// through a parsed value).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// config.json in memory: each top-level member's JSON text by name. The
// text is the member's own, only without white space outside its strings.
using ConfigMap = std::map<std::string, std::string>;

// The members of a config.json text, or nothing when it is not one JSON
// object in valid UTF-8. A number too large for a double does not make it
// unreadable: it is kept as written.
std::optional<ConfigMap> parseConfig(std::string_view text);

// The compact one-line text of the members, in ascending byte order of
// their names.
std::string configText(const ConfigMap& cfg);

// The decoded value of a member; a discarded value when it is missing or
// cannot be decoded.
nlohmann::json configValue(const ConfigMap& cfg, const std::string& name);

// Sets a member to the compact JSON text of `value`.
void setConfigValue(ConfigMap& cfg, const std::string& name, const nlohmann::json& value);
