#include "state/session_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "state/outside_json.h"
#include "state/redact.h"
#include "text/utf8.h"

namespace sessionlog {

namespace {

using nlohmann::json;

// More than any session spends; a larger count is not ours.
constexpr int64_t maxCount = int64_t{1} << 40;

constexpr std::string_view kindNames[] = {"user", "assistant", "tool"};

// One member of a line: a text, or a count or flag already in JSON form.
struct Member {
  std::string_view name;  // ours: plain ASCII, written as it is
  std::string_view value;
  bool raw = false;
};

// The JSON escape of one code point of a text: the short forms, and \uXXXX
// (a surrogate pair above U+FFFF) for every other control and for all that
// is not ASCII, so the file can be shown on a terminal without a character
// of it being taken for a control.
std::string_view escapeOf(char32_t cp, char (&buf)[13]) {
  switch (cp) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (cp <= 0xFFFF) return {buf, fmt::format_to(buf, "\\u{:04x}", static_cast<uint32_t>(cp))};
  const uint32_t v = cp - 0x10000;
  return {buf, fmt::format_to(buf, "\\u{:04x}\\u{:04x}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF))};
}

// A text as a JSON string, in pieces; each byte that is not well-formed
// UTF-8 becomes \ufffd.
template <class Put>
void putText(std::string_view s, Put& put) {
  put("\"");
  char buf[13];
  size_t plain = 0;  // where the run of bytes written as they are began
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    put(s.substr(plain, i - plain));
    const utf8::Rune r = c < 0x80 ? utf8::Rune{c, 1} : utf8::decodeRune(s, i);
    put(escapeOf(r.cp, buf));
    i += r.len;
    plain = i;
  }
  put(s.substr(plain));
  put("\"");
}

template <class Put>
void putLine(const std::vector<Member>& members, Put& put) {
  put("{");
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) put(",");
    put("\"");
    put(members[i].name);
    put("\":");
    if (members[i].raw)
      put(members[i].value);
    else
      putText(members[i].value, put);
  }
  put("}\n");
}

// One line with its line break. Measured before it is written, so a reply of
// many megabytes is copied once into a string of its final size.
std::string dumpLine(const std::vector<Member>& members) {
  size_t size = 0;
  auto count = [&](std::string_view piece) { size += piece.size(); };
  putLine(members, count);
  std::string out;
  out.reserve(size);
  auto append = [&](std::string_view piece) { out += piece; };
  putLine(members, append);
  return out;
}

// The members of one line and what they point into that had to be made: the
// masked form of a text that holds the key, and counts. A text without the
// key is written from where it is.
class Fields {
 public:
  explicit Fields(std::string_view key) : key_(key) {}
  // Outside text: the key's runs are masked.
  Fields& text(std::string_view name, std::string_view s) {
    if (holdsKeyRun(s, key_)) s = held_.emplace_back(maskKeyRuns(s, key_));
    members_.push_back({name, s});
    return *this;
  }
  // Words of ours (a kind, a role, a model's name).
  Fields& word(std::string_view name, std::string_view s) {
    members_.push_back({name, s});
    return *this;
  }
  Fields& count(std::string_view name, int64_t n) {
    members_.push_back({name, held_.emplace_back(fmt::format("{}", n)), true});
    return *this;
  }
  Fields& flag(std::string_view name, bool b) {
    members_.push_back({name, b ? "true" : "false", true});
    return *this;
  }
  std::string line() const { return dumpLine(members_); }
  void put(const PutPiece& put) const { putLine(members_, put); }

 private:
  std::string_view key_;
  std::vector<Member> members_;
  std::deque<std::string> held_;  // never moves what it holds
};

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
  const auto diff = optString(j, "diff");
  if (!tool || !out || !diff) return std::nullopt;
  e.tool = *tool;
  e.out = *out;
  e.diff = *diff;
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

// The members of each kind of line, `type` first.
struct Encoder {
  Fields& f;

  void operator()(const HistRec& r) const {
    f.word("type", "history").word("role", r.role).text("content", r.content);
  }
  void operator()(const ChatMsg& e) const {
    f.word("type", "entry")
        .word("kind", kindNames[static_cast<size_t>(e.kind)])
        .text("text", e.text);
    if (e.kind == MsgKind::tool) f.text("tool", e.tool).text("out", e.out).flag("ok", e.ok);
    if (!e.diff.empty()) f.text("diff", e.diff);
    if (e.toks > 0) f.count("toks", e.toks);
  }
  void operator()(const Title& t) const { f.word("type", "title").text("text", t.text); }
  void operator()(const Cut& c) const {
    f.word("type", "cut").count("history", c.history).count("entries", c.entries);
  }
};

template <class T>
void writeFields(const T& record, std::string_view key, const PutPiece& put) {
  Fields f(key);
  Encoder{f}(record);
  f.put(put);
}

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
  return Fields(key)
      .word("type", "session")
      .word("id", h.id)
      .count("start", h.startMs)
      .text("dir", h.dir)
      .word("model", h.model)
      .word("effort", h.effort)
      .line();
}

std::string encodeLine(const Line& line, std::string_view key) {
  Fields f(key);
  std::visit(Encoder{f}, line);
  return f.line();
}

void writeLine(const HistRec& rec, std::string_view key, const PutPiece& put) {
  writeFields(rec, key, put);
}
void writeLine(const ChatMsg& entry, std::string_view key, const PutPiece& put) {
  writeFields(entry, key, put);
}
void writeLine(const Title& title, std::string_view key, const PutPiece& put) {
  writeFields(title, key, put);
}
void writeLine(const Cut& cut, std::string_view key, const PutPiece& put) {
  writeFields(cut, key, put);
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
