/*
 * Turns the raw bytes of an event stream into decoded events. LineSplitter joins chunks until a
 * line is whole and passes it to its handler, whose false return travels back through feed() to
 * stop the reading. decodeEventLine() reads one such line on its own, keeping no state between
 * calls. Once the bytes end, finish() must be called or an unterminated last line is lost.
 */
#include "service/events.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "service/stream.h"
#include "state/outside_json.h"
#include "text/utf8.h"

using nlohmann::json;

namespace service {

namespace {

constexpr size_t lineStartSize = 65536;

// Truncates a JSON number toward zero into the int64 range.
int64_t truncNumber(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
  }
  double d = std::trunc(v.get<double>());
  // The int64 maximum has no exact double and rounds up to 2^63, so this bound is tested with >=
  // before the cast, which is undefined out of range. In range, 2.9 gives 2 and -2.9 gives -2.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

LineSplitter::LineSplitter(std::function<bool(std::string_view)> onLine)
    : onLine_(std::move(onLine)) {
  pending_.reserve(lineStartSize);
}

bool LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      if (pending_.size() + bytes.size() > lineLimit) return false;
      // The tail waits for the next call: "da" and then "ta: x\n" make one line.
      pending_.append(bytes);
      return true;
    }
    // The 1 counts the "\n": with 1048570 bytes pending, a line end at index 5 just fits and one
    // at index 6 does not.
    if (pending_.size() + nl + 1 > lineLimit) return false;
    pending_.append(bytes.substr(0, nl));
    bytes.remove_prefix(nl + 1);
    if (!emit()) return false;
  }
  return true;
}

void LineSplitter::finish() {
  if (!pending_.empty()) emit();
}

bool LineSplitter::emit() {
  std::string line;
  // Leaves `pending_` empty for the next line before the handler runs; the view it gets is valid
  // only during that call.
  line.swap(pending_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  pending_.reserve(lineStartSize);
  return onLine_(line);
}

std::string_view afterReasoning(std::string_view reply) {
  if (!reply.starts_with(reasoningOpen)) return reply;
  const size_t close = reply.find(reasoningClose);
  // Reasoning that was never closed has no reply after it.
  if (close == std::string_view::npos) return {};
  return reply.substr(close + reasoningClose.size());
}

EventLine decodeEventLine(std::string_view line) {
  EventLine out;
  if (line.substr(0, 5) != "data:") return out;
  std::string_view payload = utf8::trimSpace(line.substr(5));
  if (payload == "[DONE]") {
    out.stop = true;
    return out;
  }
  json ev = json::parse(outsidejson::sanitize(payload), nullptr, false);
  if (ev.is_discarded() || !ev.is_object()) return out;
  // An error without text, such as null, does not end the reading; the rest of the event is still
  // decoded.
  if (auto it = ev.find("error"); it != ev.end()) {
    std::string text = errAny(*it);
    if (!text.empty()) {
      out.error = std::move(text);
      out.stop = true;
      return out;
    }
  }
  if (auto it = ev.find("usage"); it != ev.end() && it->is_object()) {
    if (auto t = it->find("completion_tokens"); t != it->end() && t->is_number())
      out.toks = truncNumber(*t);
    if (auto t = it->find("prompt_tokens"); t != it->end() && t->is_number())
      out.promptToks = truncNumber(*t);
  }
  if (auto it = ev.find("choices"); it != ev.end() && it->is_array() && !it->empty()) {
    const json& first = (*it)[0];
    if (first.is_object()) {
      if (auto d = first.find("delta"); d != first.end() && d->is_object()) {
        if (auto c = d->find("content"); c != d->end() && c->is_string())
          out.delta = c->get<std::string>();
        // The first name with non-empty text wins, so the two are never joined.
        for (const char* name : {"reasoning_content", "reasoning"})
          if (auto r = d->find(name); out.reasoning.empty() && r != d->end() && r->is_string())
            out.reasoning = r->get<std::string>();
      }
    }
  }
  return out;
}

}  // namespace service
