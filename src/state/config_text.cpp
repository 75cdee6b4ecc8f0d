#include "state/config_text.h"

#include "state/outside_json.h"

using nlohmann::json;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && isBlank(s[i])) ++i;
  return i;
}

// The index after the string whose opening quote is at `i`.
size_t skipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

// The index after the value that starts at `i`. The text is known to be
// valid JSON, so brackets balance and a scalar ends at a separator.
size_t skipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] != '{' && s[i] != '[') {
    while (i < s.size() && !isBlank(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    return i;
  }
  int depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = skipString(s, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    ++i;
    if (depth == 0) break;
  }
  return i;
}

// `raw` without the white space outside its strings.
std::string compact(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] == '"') {
      const size_t end = skipString(raw, i);
      out.append(raw.substr(i, end - i));
      i = end;
    } else {
      if (!isBlank(raw[i])) out += raw[i];
      ++i;
    }
  }
  return out;
}

std::string dumpCompact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::optional<ConfigMap> parseConfig(std::string_view text) {
  // The strict parser decides what is readable, except that it refuses
  // numbers past a double; those it sees as null.
  const json whole = json::parse(outsidejson::tolerate(text), nullptr, false);
  if (!whole.is_object()) return std::nullopt;

  ConfigMap cfg;
  size_t i = skipBlanks(text, 0) + 1;  // past "{"
  for (;;) {
    i = skipBlanks(text, i);
    if (i >= text.size() || text[i] == '}') break;
    if (text[i] == ',') {
      ++i;
      continue;
    }
    const size_t nameEnd = skipString(text, i);
    const json name = json::parse(outsidejson::tolerate(text.substr(i, nameEnd - i)), nullptr, false);
    if (!name.is_string()) return std::nullopt;
    i = skipBlanks(text, nameEnd) + 1;  // past ":"
    const size_t start = skipBlanks(text, i);
    i = skipValue(text, start);
    // A name given twice keeps its last value, as the parser does.
    cfg[name.get<std::string>()] = compact(text.substr(start, i - start));
  }
  return cfg;
}

std::string configText(const ConfigMap& cfg) {
  std::string out = "{";
  for (const auto& [name, value] : cfg) {
    if (out.size() > 1) out += ',';
    out += dumpCompact(json(name));
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

json configValue(const ConfigMap& cfg, const std::string& name) {
  const auto it = cfg.find(name);
  if (it == cfg.end()) return json(json::value_t::discarded);
  return json::parse(outsidejson::tolerate(it->second), nullptr, false);
}

void setConfigValue(ConfigMap& cfg, const std::string& name, const json& value) {
  cfg[name] = dumpCompact(value);
}
