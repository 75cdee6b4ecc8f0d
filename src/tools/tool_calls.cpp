#include "tools/tool_calls.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "text/utf8.h"

namespace {

using utf8::appendRune;
using utf8::decodeRune;
using utf8::replacementChar;

// Replies are matched byte-wise: every pattern is ASCII, and Latin-1 mode lets
// "." cross bytes that are not valid UTF-8 instead of stopping at them.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

struct Patterns {
  RE2 toolKeyRe{R"re(["']tool["']\s*:)re", byteOptions()};
  RE2 toolBlockRe{R"re((?s)`{3,}[ \t]*tool\b.*?(`{3,}|$))re", byteOptions()};
  RE2 fakeOutputLineRe{R"re((?m)^[ \t`]*\{[ \t]*"(tool|stdout|stderr|exit_code)".*$)re",
                       byteOptions()};
  RE2 exitCodeLineRe{R"re((?m)^.*"exit_code".*$)re", byteOptions()};
  RE2 toolFenceLineRe{R"re((?m)^[ \t]*`{3,}[ \t]*tool\b.*$)re", byteOptions()};
  RE2 blankRunRe{R"re(\n[ \t]*\n[ \t]*\n+)re", byteOptions()};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Compile the patterns at start rather than on the first reply.
[[maybe_unused]] const bool patternsReady = (patterns(), true);

bool isWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char lowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

// Start and end offsets of every tool-key match. Matches cannot overlap (each
// starts at a quote and holds the word tool), so their ends grow with their
// starts.
std::vector<std::pair<int64_t, int64_t>> keyMatches(std::string_view text) {
  std::vector<std::pair<int64_t, int64_t>> out;
  const RE2& re = patterns().toolKeyRe;
  size_t pos = 0;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  while (pos < text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    const auto start = static_cast<int64_t>(m.data() - text.data());
    const auto end = start + static_cast<int64_t>(m.size());
    out.emplace_back(start, end);
    pos = static_cast<size_t>(end > start ? end : start + 1);
  }
  return out;
}

// matchBracket for every offset at once, in one pass. A scan's quote state
// does not depend on bracket depth, and scans that reach the same offset in
// the same quote state behave alike from there on; so at most five distinct
// scans ("tracks") are alive at any offset. Each track keeps a stack per
// bracket kind; when two tracks meet, their stacks are joined level by level
// from the top, because an opener's match is the first closer that brings the
// shared depth below its level. Openers on one level form a linked list.
std::vector<int64_t> matchAll(std::string_view text) {
  const size_t n = text.size();
  std::vector<int64_t> match(n, -1);
  std::vector<int64_t> next(n, -1);
  struct Level {
    int64_t head;
    int64_t tail;
  };
  enum : uint8_t { outside, inDouble, inSingle, escDouble, escSingle };
  struct Track {
    uint8_t state = outside;
    std::vector<Level> stack[2];  // "{" and "["
  };
  std::vector<Track> tracks;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      const bool owned = std::any_of(tracks.begin(), tracks.end(),
                                     [](const Track& t) { return t.state == outside; });
      if (!owned) tracks.emplace_back();
    }
    for (auto& t : tracks) {
      switch (t.state) {
        case escDouble:
          t.state = inDouble;
          break;
        case escSingle:
          t.state = inSingle;
          break;
        case inDouble:
        case inSingle:
          if (c == '\\') {
            t.state = t.state == inDouble ? escDouble : escSingle;
          } else if ((c == '"' && t.state == inDouble) || (c == '\'' && t.state == inSingle)) {
            t.state = outside;
          }
          break;
        default:
          if (c == '"') {
            t.state = inDouble;
          } else if (c == '\'') {
            t.state = inSingle;
          } else if (c == '{' || c == '[') {
            t.stack[c == '[' ? 1 : 0].push_back({static_cast<int64_t>(i), static_cast<int64_t>(i)});
          } else if (c == '}' || c == ']') {
            auto& st = t.stack[c == ']' ? 1 : 0];
            if (!st.empty()) {
              for (int64_t x = st.back().head; x != -1; x = next[x])
                match[x] = static_cast<int64_t>(i);
              st.pop_back();
            }
          }
      }
    }
    // Join tracks that are now in the same state; drop those with nothing
    // left to match.
    for (size_t a = 0; a < tracks.size(); ++a) {
      for (size_t b = a + 1; b < tracks.size();) {
        if (tracks[b].state != tracks[a].state) {
          ++b;
          continue;
        }
        for (int k = 0; k < 2; ++k) {
          auto& into = tracks[a].stack[k];
          auto& from = tracks[b].stack[k];
          if (into.size() < from.size()) std::swap(into, from);
          for (size_t h = 1; h <= from.size(); ++h) {
            Level& li = into[into.size() - h];
            const Level& lf = from[from.size() - h];
            next[li.tail] = lf.head;
            li.tail = lf.tail;
          }
        }
        tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(b));
      }
    }
    std::erase_if(tracks, [](const Track& t) { return t.stack[0].empty() && t.stack[1].empty(); });
  }
  return match;
}

// ---- decoding one body ----------------------------------------------------

// Walks a JSON text in document order and fills tool calls from it, the way a
// record decoder does: keys match the five fields without regard to case,
// other keys are ignored, a later member overrides an earlier one, null
// leaves a field as it is, and any other non-string value in a field fails.
// The file tools' own fields ("offset", "limit", "old", "new", "all") are
// checked instead: a value of the wrong kind is noted in the call's
// `fieldErr`, so the model is told rather than the call dropped unseen.
class CallReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit CallReader(bool arrayForm) : arrayForm_(arrayForm), fieldDepth_(arrayForm ? 2 : 1) {}

  std::vector<ToolCall> calls;
  int64_t elements = 0;  // array form: number of elements read

  bool null() override { return scalar(true, nullptr); }
  bool boolean(bool val) override {
    if (atExtra()) return extraBool(val);
    return scalar(false, nullptr);
  }
  bool number_integer(number_integer_t val) override {
    if (atExtra()) return extraNumber(val);
    return scalar(false, nullptr);
  }
  bool number_unsigned(number_unsigned_t val) override {
    if (atExtra()) {
      return extraNumber(val > static_cast<number_unsigned_t>(INT64_MAX)
                             ? INT64_MAX
                             : static_cast<int64_t>(val));
    }
    return scalar(false, nullptr);
  }
  bool number_float(number_float_t, const string_t&) override {
    if (atExtra()) return wrongKind();
    return scalar(false, nullptr);
  }
  bool string(string_t& val) override {
    if (atExtra()) return extraString(val);
    return scalar(false, &val);
  }
  bool binary(binary_t&) override { return scalar(false, nullptr); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      if (arrayForm_) return false;
      current_ = ToolCall{};
    } else if (arrayForm_ && depth_ == 1) {
      current_ = ToolCall{};
    } else if (depth_ == fieldDepth_ && field_ != nullptr) {
      return false;
    } else if (atExtra()) {
      wrongKind();
    }
    ++depth_;
    return true;
  }

  bool end_object() override {
    --depth_;
    if (depth_ == fieldDepth_ - 1) {
      calls.push_back(current_);
      if (arrayForm_) ++elements;
    }
    return true;
  }

  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      if (!arrayForm_) return false;
    } else if (arrayForm_ && depth_ == 1) {
      return false;
    } else if (depth_ == fieldDepth_ && field_ != nullptr) {
      return false;
    } else if (atExtra()) {
      wrongKind();
    }
    ++depth_;
    return true;
  }

  bool end_array() override {
    --depth_;
    return true;
  }

  bool key(string_t& val) override {
    if (depth_ == fieldDepth_) {
      field_ = fieldFor(val);
      extra_ = extraFor(val);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Extra : uint8_t { none, offset, limit, oldText, newText, all };
  static constexpr std::string_view extraNames[] = {"", "offset", "limit", "old", "new", "all"};

  static Extra extraFor(const std::string& key) {
    for (size_t i = 1; i < std::size(extraNames); ++i) {
      if (equalFoldASCII(key, extraNames[i])) return static_cast<Extra>(i);
    }
    return Extra::none;
  }

  // A value of one of the file tools' fields, where the call's members are.
  bool atExtra() const { return depth_ == fieldDepth_ && extra_ != Extra::none; }

  std::string_view extraName() const { return extraNames[static_cast<size_t>(extra_)]; }

  bool note(std::string err) {
    if (current_.fieldErr.empty()) current_.fieldErr = std::move(err);
    return true;
  }

  bool wrongKind() {
    switch (extra_) {
      case Extra::offset:
      case Extra::limit:
        return note(fmt::format("\"{}\" must be a whole number of 1 or more", extraName()));
      case Extra::all:
        return note("\"all\" must be true or false");
      default:
        return note(fmt::format("\"{}\" must be a string", extraName()));
    }
  }

  bool extraNumber(int64_t val) {
    if (extra_ != Extra::offset && extra_ != Extra::limit) return wrongKind();
    if (val < 1) return wrongKind();
    (extra_ == Extra::offset ? current_.Offset : current_.Limit) = val;
    return true;
  }

  bool extraBool(bool val) {
    if (extra_ != Extra::all) return wrongKind();
    current_.All = val;
    return true;
  }

  bool extraString(std::string& val) {
    if (extra_ == Extra::oldText) {
      current_.Old = std::move(val);
    } else if (extra_ == Extra::newText) {
      current_.New = std::move(val);
    } else {
      return wrongKind();
    }
    return true;
  }

  std::string* fieldFor(const std::string& key) {
    static constexpr std::string_view names[] = {"tool", "cmd", "command", "path", "content"};
    std::string* fields[] = {&current_.Tool, &current_.Cmd, &current_.Command, &current_.Path,
                             &current_.Content};
    for (size_t i = 0; i < std::size(names); ++i) {
      if (equalFoldASCII(key, names[i])) return fields[i];
    }
    return nullptr;
  }

  bool scalar(bool isNull, std::string* str) {
    if (depth_ == 0) return isNull;  // a bare null decodes to nothing
    if (arrayForm_ && depth_ == 1) {
      if (!isNull) return false;
      calls.push_back(ToolCall{});  // a null element is an empty record
      ++elements;
      return true;
    }
    if (depth_ == fieldDepth_ && field_ != nullptr) {
      if (str != nullptr) {
        *field_ = std::move(*str);
        return true;
      }
      return isNull;
    }
    return true;
  }

  bool arrayForm_;
  int64_t fieldDepth_;
  int64_t depth_ = 0;
  ToolCall current_;
  std::string* field_ = nullptr;
  Extra extra_ = Extra::none;
};

// Reads `body` as a JSON array of calls or, failing that, one call. Returns
// the calls that carry a tool name.
std::vector<ToolCall> decodeBody(std::string_view raw) {
  const std::string body = utf8::validUTF8(raw);
  std::vector<ToolCall> added;
  {
    CallReader r(true);
    if (nlohmann::json::sax_parse(body, &r) && r.elements > 0) {
      for (auto& c : r.calls) {
        if (!c.Tool.empty()) added.push_back(std::move(c));
      }
      return added;
    }
  }
  CallReader r(false);
  if (nlohmann::json::sax_parse(body, &r) && r.calls.size() == 1 && !r.calls[0].Tool.empty()) {
    added.push_back(std::move(r.calls[0]));
  }
  return added;
}

// ---- cleaning ------------------------------------------------------------

// Whether [delStart, bodyStart) of a span begins with an opening fence of
// three or more backticks labelled tool.
bool opensToolFence(std::string_view text, const ToolSpan& s) {
  auto i = static_cast<size_t>(s.delStart);
  const auto end = static_cast<size_t>(s.bodyStart);
  while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t ticks = 0;
  while (i < end && text[i] == '`') ++i, ++ticks;
  if (ticks < 3) return false;
  while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i + 4 <= end && equalFoldASCII(text.substr(i, 4), "tool");
}

// When the line after `from` is a lone closing fence (only white space after
// the body, then a line of three or more backticks and nothing else), the
// offset at the end of that fence line; otherwise `from`.
int64_t loneFenceEnd(std::string_view text, int64_t from) {
  auto i = static_cast<size_t>(from);
  const size_t n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  if (i >= n || text[i] != '\n') return from;
  ++i;
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t ticks = 0;
  while (i < n && text[i] == '`') ++i, ++ticks;
  if (ticks < 3) return from;
  while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  if (i < n && text[i] != '\n') return from;
  return static_cast<int64_t>(i);
}

// Cuts the deletion ranges out of `text`. With `closeFences`, a body that sat
// inside a tool fence also takes the lone closing fence line after it, so the
// display is not left with an empty, unterminated code block.
std::string cutSpans(std::string_view text, std::vector<ToolSpan> spans, bool closeFences) {
  if (spans.empty()) return std::string(text);
  if (closeFences) {
    bool fenceOpen = false;
    int64_t prevEnd = -1;
    for (auto& s : spans) {
      // Several bodies in one fence: the fence stays open across bodies
      // separated only by white space.
      fenceOpen = opensToolFence(text, s) || (fenceOpen && s.delStart <= prevEnd);
      const bool closedOnLine = s.delEnd > s.bodyEnd && text[s.delEnd - 1] == '`';
      if (closedOnLine) {
        fenceOpen = false;
      } else if (fenceOpen) {
        const int64_t e = loneFenceEnd(text, s.delEnd);
        if (e != s.delEnd) {
          s.delEnd = e;
          fenceOpen = false;
        }
      }
      prevEnd = s.delEnd;
    }
  }
  std::string out;
  out.reserve(text.size());
  int64_t p = 0;
  for (const auto& s : spans) {
    if (p < s.delStart) out.append(text.substr(p, s.delStart - p));
    p = std::max(p, s.delEnd);
  }
  if (p < static_cast<int64_t>(text.size())) out.append(text.substr(p));
  return out;
}

// The cleaning steps, once, in order.
std::string cleanOnce(std::string_view text) {
  const Patterns& p = patterns();
  std::string s = cutSpans(text, scanToolSpans(text), true);
  RE2::GlobalReplace(&s, p.toolBlockRe, "");
  RE2::GlobalReplace(&s, p.fakeOutputLineRe, "");
  RE2::GlobalReplace(&s, p.exitCodeLineRe, "");
  RE2::GlobalReplace(&s, p.toolFenceLineRe, "");
  RE2::GlobalReplace(&s, p.blankRunRe, "\n\n");
  return std::string(utf8::trimSpace(s));
}

}  // namespace

int64_t matchBracket(std::string_view text, int64_t start) {
  if (start < 0 || start >= static_cast<int64_t>(text.size())) return -1;
  const char open = text[start];
  const char close = open == '[' ? ']' : '}';
  int64_t depth = 0;
  char quote = 0;
  const auto n = static_cast<int64_t>(text.size());
  for (int64_t i = start; i < n; ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == open) {
      ++depth;
    } else if (c == close) {
      if (depth == 1) return i;
      --depth;
    }
  }
  return -1;
}

std::vector<ToolSpan> scanToolSpans(std::string_view text) {
  std::vector<ToolSpan> spans;
  const auto keys = keyMatches(text);
  if (keys.empty()) return spans;
  const auto n = static_cast<int64_t>(text.size());
  const std::vector<int64_t> match = matchAll(text);
  size_t ki = 0;
  int64_t j = 0;
  while (j < n) {
    const size_t next = text.find_first_of("{[", static_cast<size_t>(j));
    if (next == std::string_view::npos) break;
    j = static_cast<int64_t>(next);
    while (ki < keys.size() && keys[ki].first < j) ++ki;
    if (ki == keys.size()) break;  // no tool key lies at or after j
    const int64_t e = match[j];
    // The first key at or after j has the smallest end of all of them.
    if (e == -1 || keys[ki].second > e + 1) {
      ++j;
      continue;
    }
    int64_t k = j;
    const auto isGap = [](char c) {
      return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '`';
    };
    while (k > 0 && isGap(text[k - 1])) --k;
    if (k >= 4 && equalFoldASCII(text.substr(k - 4, 4), "tool") &&
        (k == 4 || !isWordByte(static_cast<unsigned char>(text[k - 5])))) {
      k -= 4;
      while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t' || text[k - 1] == '`')) --k;
    }
    int64_t d = e + 1;
    while (d < n && (text[d] == ' ' || text[d] == '\t')) ++d;
    while (d < n && text[d] == '`') ++d;
    spans.push_back(ToolSpan{j, e + 1, k, d});
    j = e + 1;
  }
  return spans;
}

std::vector<ToolCall> parseToolCalls(std::string_view text) {
  std::vector<ToolCall> calls;
  for (const auto& s : scanToolSpans(text)) {
    const std::string body(utf8::trimSpace(text.substr(s.bodyStart, s.bodyEnd - s.bodyStart)));
    if (body.empty()) continue;
    auto added = decodeBody(body);
    if (added.empty()) added = decodeBody(pyDictToJSON(body));
    for (auto& c : added) calls.push_back(std::move(c));
  }
  return calls;
}

std::string pyDictToJSON(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 8);
  bool inStr = false;
  char32_t quote = 0;
  const size_t n = body.size();
  const auto copyRune = [&](size_t i) {
    const auto r = decodeRune(body, i);
    if (r.invalid()) {
      appendRune(out, replacementChar);
    } else {
      out.append(body.substr(i, r.len));
    }
    return r.len;
  };
  for (size_t i = 0; i < n;) {
    const auto r = decodeRune(body, i);
    if (!inStr) {
      if (r.cp == '\'' || r.cp == '"') {
        out += '"';
        quote = r.cp;
        inStr = true;
        i += 1;
      } else {
        i += copyRune(i);
      }
      continue;
    }
    if (r.cp == '\\') {
      out += '\\';
      i += 1;
      if (i < n) i += copyRune(i);
      continue;
    }
    if (r.cp == quote) {
      size_t k = i + 1;
      while (k < n && (body[k] == ' ' || body[k] == '\t' || body[k] == '\n' || body[k] == '\r'))
        ++k;
      if (k == n || body[k] == ',' || body[k] == ':' || body[k] == '}' || body[k] == ']') {
        out += '"';
        inStr = false;
      } else if (quote == '"') {
        out += "\\\"";
      } else {
        out += '\'';
      }
      i += 1;
      continue;
    }
    if (r.cp == '"') {
      out += "\\\"";
      i += 1;
      continue;
    }
    i += copyRune(i);
  }
  return out;
}

std::string removeToolSpans(std::string_view text) {
  return cutSpans(text, scanToolSpans(text), false);
}

// Cutting text out can close a bracket that was open around it (an imitated
// output line inside an unbalanced object, say), so one pass may leave a
// tool body behind that the display would show. Clean again while one is
// left, a bounded number of times.
std::string cleanReplyOnce(std::string_view text) {
  return cleanOnce(text);
}

bool toolBlockRunsToEnd(std::string_view text) {
  re2::StringPiece rest(text.data(), text.size());
  re2::StringPiece close;
  // Each match takes at least the fence's three backticks.
  while (RE2::FindAndConsume(&rest, patterns().toolBlockRe, &close))
    if (close.empty()) return true;
  return false;
}

std::string sanitizeReply(std::string_view text) {
  std::string s = cleanOnce(text);
  for (int round = 1; round < cleanRounds && !scanToolSpans(s).empty(); ++round) s = cleanOnce(s);
  return s;
}
