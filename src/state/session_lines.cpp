#include "state/session_lines.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "state/outside_json.h"
#include "state/redact.h"

namespace sessionlog {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// More than any session spends; a larger count is not ours.
constexpr int64_t maxCount = int64_t{1} << 40;

constexpr std::string_view kindNames[] = {"user", "assistant", "tool"};

std::string dumpLine(const ordered_json& j) {
  // ASCII only: the file can be shown on a terminal without a character
  // of it being taken for a control.
  return j.dump(-1, ' ', true, json::error_handler_t::replace) + "\n";
}

// A flat JSON object of ours, or a discarded value. Nested values are
// dropped while parsing, so a line of a million brackets builds nothing.
json parseFlat(std::string_view line) {
  if (line.size() > maxLineBytes) return json(json::value_t::discarded);
  const json::parser_callback_t flat = [](int depth, json::parse_event_t event, json&) {
    return depth == 0 || (event != json::parse_event_t::object_start &&
                          event != json::parse_event_t::array_start);
  };
  json j = json::parse(outsidejson::sanitize(line), flat, false);
  if (!j.is_object()) return json(json::value_t::discarded);
  return j;
}

const std::string* stringAt(const json& j, const char* name) {
  const auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A member that may be left out: its default when absent, nothing when it
// has another type.
std::optional<std::string> optString(const json& j, const char* name) {
  const auto it = j.find(name);
  if (it == j.end()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> countAt(const json& j, const char* name, int64_t max = maxCount) {
  const auto it = j.find(name);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  // A count too large for 64 bits reads as negative.
  const int64_t n = it->get<int64_t>();
  if (n < 0 || n > max) return std::nullopt;
  return n;
}

std::optional<Line> decodeHistory(const json& j) {
  const std::string* role = stringAt(j, "role");
  const std::string* content = stringAt(j, "content");
  if (!role || !content) return std::nullopt;
  if (*role != "system" && *role != "user" && *role != "assistant") return std::nullopt;
  return HistRec{*role, *content};
}

std::optional<Line> decodeEntry(const json& j) {
  const std::string* kind = stringAt(j, "kind");
  const std::string* text = stringAt(j, "text");
  if (!kind || !text) return std::nullopt;
  const auto k = std::find(std::begin(kindNames), std::end(kindNames), *kind);
  if (k == std::end(kindNames)) return std::nullopt;
  ChatMsg e{.kind = static_cast<MsgKind>(k - std::begin(kindNames)), .text = *text};
  const auto tool = optString(j, "tool");
  const auto out = optString(j, "out");
  if (!tool || !out) return std::nullopt;
  e.tool = *tool;
  e.out = *out;
  if (const auto it = j.find("ok"); it != j.end()) {
    if (!it->is_boolean()) return std::nullopt;
    e.ok = it->get<bool>();
  }
  if (j.contains("toks")) {
    const auto toks = countAt(j, "toks");
    if (!toks) return std::nullopt;
    e.toks = *toks;
  }
  return e;
}

std::optional<Line> decodeCut(const json& j) {
  const auto history = countAt(j, "history");
  const auto entries = countAt(j, "entries");
  if (!history || !entries) return std::nullopt;
  return Cut{*history, *entries};
}

// Each kind of line as JSON, `type` first.
struct Encoder {
  std::string_view key;
  std::string masked(std::string_view s) const { return maskKeyRuns(s, key); }

  ordered_json operator()(const HistRec& r) const {
    return {{"type", "history"}, {"role", r.role}, {"content", masked(r.content)}};
  }
  ordered_json operator()(const ChatMsg& e) const {
    ordered_json j = {{"type", "entry"},
                      {"kind", kindNames[std::clamp<int64_t>(e.kind, 0, 2)]},
                      {"text", masked(e.text)}};
    if (e.kind == kindTool) {
      j["tool"] = masked(e.tool);
      j["out"] = masked(e.out);
      j["ok"] = e.ok;
    }
    if (e.toks > 0) j["toks"] = e.toks;
    return j;
  }
  ordered_json operator()(const Title& t) const {
    return {{"type", "title"}, {"text", masked(t.text)}};
  }
  ordered_json operator()(const Cut& c) const {
    return {{"type", "cut"}, {"history", c.history}, {"entries", c.entries}};
  }
};

// Keeps the first `n` of `v` (all of them when it holds fewer).
template <class T>
void keepFirst(std::vector<T>& v, int64_t n) {
  if (static_cast<uint64_t>(n) < v.size()) v.resize(static_cast<size_t>(n));
}

}  // namespace

bool validID(std::string_view id) {
  return id.size() == 12 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string encodeHeader(const Header& h, std::string_view key) {
  return dumpLine({{"type", "session"},
                   {"id", h.id},
                   {"start", h.startMs},
                   {"dir", maskKeyRuns(h.dir, key)},
                   {"model", h.model},
                   {"effort", h.effort}});
}

std::string encodeLine(const Line& line, std::string_view key) {
  return dumpLine(std::visit(Encoder{key}, line));
}

std::optional<Header> decodeHeader(std::string_view line) {
  const json j = parseFlat(line);
  if (j.is_discarded()) return std::nullopt;
  const std::string* type = stringAt(j, "type");
  const std::string* id = stringAt(j, "id");
  const auto start = countAt(j, "start", std::numeric_limits<int64_t>::max());
  const std::string* dir = stringAt(j, "dir");
  const auto model = optString(j, "model");
  const auto effort = optString(j, "effort");
  if (!type || *type != "session" || !id || !validID(*id) || !start || !dir || !model || !effort)
    return std::nullopt;
  return Header{*id, *start, *dir, *model, *effort};
}

std::optional<Line> decodeLine(std::string_view line) {
  const json j = parseFlat(line);
  if (j.is_discarded()) return std::nullopt;
  const std::string* type = stringAt(j, "type");
  if (!type) return std::nullopt;
  if (*type == "history") return decodeHistory(j);
  if (*type == "entry") return decodeEntry(j);
  if (*type == "cut") return decodeCut(j);
  if (*type == "title") {
    const std::string* text = stringAt(j, "text");
    if (!text) return std::nullopt;
    return Title{*text};
  }
  return std::nullopt;
}

std::optional<Header> headerOf(std::string_view text) {
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  return decodeHeader(text.substr(0, end));
}

std::optional<Session> decodeSession(std::string_view text) {
  auto header = headerOf(text);
  if (!header) return std::nullopt;
  Session s;
  s.header = std::move(*header);
  size_t at = text.find('\n') + 1;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // Without its line break the last line may be cut short: never read.
    if (end == std::string_view::npos) {
      s.skipped += 1;
      break;
    }
    const auto line = decodeLine(text.substr(at, end - at));
    at = end + 1;
    if (!line) {
      s.skipped += 1;
      continue;
    }
    if (const auto* r = std::get_if<HistRec>(&*line)) {
      s.history.push_back(*r);
    } else if (const auto* e = std::get_if<ChatMsg>(&*line)) {
      s.tokens = std::min(s.tokens + e->toks, maxCount);
      s.entries.push_back(*e);
    } else if (const auto* t = std::get_if<Title>(&*line)) {
      if (s.title.empty()) s.title = t->text;
    } else if (const auto* c = std::get_if<Cut>(&*line)) {
      keepFirst(s.history, c->history);
      keepFirst(s.entries, c->entries);
    }
  }
  return s;
}

}  // namespace sessionlog
