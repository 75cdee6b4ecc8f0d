#include "service/stream.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <utility>

#include "service/events.h"
#include "service/pacer.h"
#include "state/budget.h"
#include "state/outside_json.h"
#include "text/utf8.h"

using nlohmann::json;

namespace {

constexpr int turnAttempts = 3;
constexpr std::chrono::milliseconds turnWaitStep{350};
constexpr int titleAttempts = 2;
constexpr std::chrono::milliseconds titleWait{300};
constexpr size_t errorBodyLimit = 8192;
constexpr size_t wholeReplyLimit = 8388608;
// A streamed reply stops being read here; the connection is closed and the
// reply ends with `cutNote`.
constexpr size_t streamedReplyLimit = 16777216;
constexpr std::string_view cutNote = "\n\n_(the reply went past 16 MiB and was cut here)_";

constexpr std::string_view effortNote =
    "Think step by step and be thorough. Use tools to verify each step.";
constexpr std::string_view titleInstruction =
    "Summarize the user's request as a terse 2-5 word title in Title Case. Reply with ONLY the "
    "title — no quotes, no punctuation, no explanation.";
constexpr std::string_view unreadableReply = "the API sent a reply this build cannot read";
constexpr std::string_view closedEarly = "the connection closed before the reply ended";
constexpr std::string_view overlongLine = "a line of the reply was longer than 1 MiB";

// The first `n` bytes of `s`, less a character that the cut would split.
std::string_view cutAtRune(std::string_view s, size_t n) {
  if (n >= s.size()) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// ---- JSON helpers -------------------------------------------------------

std::string dumpCompact(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool absent(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null();
}

// The first choice's message content of a non-streamed reply, checking the
// members' types on the way: nothing when a present member has the wrong
// type. A null member counts as absent.
struct WholeReply {
  std::string content;  // of the first choice; "" when there is none
  std::string reasoning;  // the first choice's reasoning, from a compatible server
  bool anyChoice = false;
  int64_t toks = 0;
  std::string error;  // errAny of the "error" member
};

std::optional<WholeReply> readWholeReply(const json& j, bool withUsage = true) {
  if (j.is_null()) return WholeReply{};
  if (!j.is_object()) return std::nullopt;
  WholeReply r;
  if (!absent(j, "choices")) {
    const json& choices = j["choices"];
    if (!choices.is_array()) return std::nullopt;
    for (size_t i = 0; i < choices.size(); ++i) {
      const json& c = choices[i];
      std::string content;
      if (!c.is_null()) {
        if (!c.is_object()) return std::nullopt;
        if (!absent(c, "message")) {
          const json& m = c["message"];
          if (!m.is_object()) return std::nullopt;
          if (!absent(m, "content")) {
            if (!m["content"].is_string()) return std::nullopt;
            content = m["content"].get<std::string>();
          }
          for (const char* name : {"reasoning_content", "reasoning"})
            if (auto it = m.find(name); i == 0 && r.reasoning.empty() && it != m.end() &&
                                        it->is_string())
              r.reasoning = it->get<std::string>();
        }
      }
      if (i == 0) r.content = std::move(content);
    }
    r.anyChoice = !choices.empty();
  }
  if (withUsage && !absent(j, "usage")) {
    const json& u = j["usage"];
    if (!u.is_object()) return std::nullopt;
    if (!absent(u, "completion_tokens")) {
      const json& t = u["completion_tokens"];
      if (!t.is_number_integer()) return std::nullopt;
      if (t.is_number_unsigned() &&
          t.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
      r.toks = t.get<int64_t>();
    }
  }
  if (auto it = j.find("error"); it != j.end()) r.error = errAny(*it);
  return r;
}

// ---- event stream ---------------------------------------------------------

// The state of one event-stream reading. Text goes to the loop paced by
// the screen, and one reply holds at most `streamedReplyLimit` bytes of it.
struct EventReader {
  EventReader(const service::Sink& post, std::stop_token stop)
      : post(post),
        pacer(
            [&post](std::string text, std::shared_ptr<const void> receipt) {
              post(StreamDelta{std::move(text), std::move(receipt)});
            },
            std::move(stop)) {}

  const service::Sink& post;
  int64_t toks = 0;
  int64_t promptToks = 0;
  bool failed = false;     // an error event was posted
  bool ended = false;      // the service ended the reply ("[DONE]")
  bool cut = false;        // the reply went past its limit and was cut
  size_t taken = 0;        // bytes of text so far
  bool reasoned = false;   // the reply began with reasoning
  bool reasoning = false;  // and its closing tag is still to come
  service::FragmentPacer pacer;

  // False when reading stops here.
  bool line(std::string_view line) {
    service::EventLine ev = service::decodeEventLine(line);
    if (!ev.error.empty()) {
      pacer.flush();
      post(ErrMsg{ev.error});
      failed = true;
      return false;
    }
    if (ev.stop) {
      ended = true;
      return false;
    }
    if (ev.toks) toks = *ev.toks;
    if (ev.promptToks) promptToks = *ev.promptToks;
    // Reasoning only before the reply: what comes after its first text is
    // not the model's thinking about it.
    if (!ev.reasoning.empty() && (reasoning || taken == 0)) {
      if (!reasoning && !add(service::reasoningOpen)) return false;
      reasoned = reasoning = true;
      if (!add(ev.reasoning)) return false;
    }
    if (ev.delta.empty()) return true;
    if (!closeReasoning()) return false;
    return add(ev.delta);
  }

  // The end of the reasoning, before the reply or at the end of the stream.
  bool closeReasoning() {
    if (!reasoning) return true;
    reasoning = false;
    return add(service::reasoningClose);
  }

  // False when the text went past the limit and was cut.
  bool add(std::string_view text) {
    if (text.size() > streamedReplyLimit - taken) {
      pacer.add(cutAtRune(text, streamedReplyLimit - taken));
      pacer.add(cutNote);
      cut = true;
      return false;
    }
    taken += text.size();
    pacer.add(text);
    return true;
  }
};

// ---- the turn request ----------------------------------------------------

// Why an event stream that was read to its end broke off, or "" when the
// service ended it (or the client cut it at its limit).
std::string brokenOff(const service::Exchange& ex, const EventReader& events,
                      bool readingStopped) {
  if (events.ended || events.cut) return "";
  if (readingStopped) return std::string(overlongLine);
  if (ex.rc != CURLE_OK && !ex.error.empty()) return ex.error;
  return std::string(closedEarly);
}

enum class AttemptEnd { finished, retry, fail };

struct AttemptResult {
  AttemptEnd end = AttemptEnd::fail;
  std::string error;
  bool contextFull = false;
};

// What compatible servers say when a prompt does not fit the model's
// context window, lower-cased.
constexpr std::string_view contextFullTexts[] = {
    "context_length_exceeded", "maximum context length", "context length",
    "context window",          "prompt is too long",     "too many tokens",
    "input is too long",
};

bool contextFullReply(int status, std::string_view body) {
  if (status != 400 && status != 413) return false;
  std::string lower(body);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view text : contextFullTexts)
    if (lower.find(text) != std::string::npos) return true;
  return false;
}

AttemptResult turnAttempt(const std::string& body, const service::Settings& settings,
                          const service::Sink& post, std::stop_token stop) {
  service::Exchange ex;
  enum class Mode { undecided, events, whole, errorBody, closing } mode = Mode::undecided;
  EventReader events(post, stop);
  service::LineSplitter lines([&](std::string_view l) { return events.line(l); });
  bool readingStopped = false;  // [DONE], an error event or an overlong line
  std::string kept;             // whole reply or error body
  bool cut = false;             // the whole reply went past its limit

  auto decide = [&] {
    if (mode != Mode::undecided) return;
    if (ex.status == 200)
      mode = ex.contentType.find("event-stream") != std::string::npos ? Mode::events : Mode::whole;
    else if (ex.status == 401)
      mode = Mode::closing;
    else
      mode = Mode::errorBody;
  };
  ex.sink = [&](std::string_view bytes) {
    decide();
    switch (mode) {
      case Mode::events:
        if (!lines.feed(bytes)) {
          readingStopped = true;
          return false;
        }
        return true;
      case Mode::whole:
        if (kept.size() + bytes.size() > wholeReplyLimit) {
          cut = true;
          return false;
        }
        kept.append(bytes);
        return true;
      case Mode::errorBody: {
        size_t room = errorBodyLimit - kept.size();
        kept.append(bytes.substr(0, room));
        return kept.size() < errorBodyLimit;
      }
      default:
        return false;
    }
  };

  service::perform(ex, settings.chatUrl, &body, true, settings, stop);
  if (ex.stopped) return {AttemptEnd::finished, ""};
  if (!ex.made)
    return {AttemptEnd::retry, ex.error.empty() ? "could not create the request" : ex.error};
  if (!ex.headersDone) return {AttemptEnd::retry, ex.error.empty() ? "no reply" : ex.error};
  decide();

  if (mode == Mode::closing)
    return {AttemptEnd::fail, "not authorized — check your key at " + settings.keyPage};
  if (mode == Mode::errorBody) {
    std::string text = apiErrMsg(kept);
    if (text.empty()) text = "HTTP " + std::to_string(ex.status);
    bool retryable = ex.status == 429 || ex.status >= 500;
    return {retryable ? AttemptEnd::retry : AttemptEnd::fail, text,
            contextFullReply(ex.status, kept)};
  }
  if (mode == Mode::events) {
    // A last line without its line end is still read.
    if (!readingStopped) lines.finish();
    if (events.failed) return {AttemptEnd::finished, ""};
    events.closeReasoning();
    std::string broken = brokenOff(ex, events, readingStopped);
    if (events.taken == 0) {
      // Nothing was shown of a transfer that failed before any text: it is
      // asked for again, unless the service went silent for the whole
      // limit. A stream closed cleanly without text is an empty reply.
      if (!broken.empty() && ex.rc != CURLE_OK)
        return {ex.idled ? AttemptEnd::fail : AttemptEnd::retry, broken};
      broken.clear();
    }
    events.pacer.flush();
    post(StreamDone{events.toks, events.reasoned, events.promptToks, std::move(broken), events.cut});
    return {AttemptEnd::finished, ""};
  }
  // Whole reply.
  std::optional<WholeReply> r;
  if (!cut && ex.rc == CURLE_OK) {
    json j = json::parse(outsidejson::sanitize(kept), nullptr, false);
    if (!j.is_discarded()) r = readWholeReply(j);
  }
  if (ex.idled) {
    post(ErrMsg{ex.error});
  } else if (!r) {
    post(ErrMsg{std::string(unreadableReply)});
  } else if (!r->error.empty()) {
    post(ErrMsg{r->error});
  } else if (r->anyChoice && !r->reasoning.empty()) {
    post(StreamDelta{std::string(service::reasoningOpen) + r->reasoning +
                     std::string(service::reasoningClose) + r->content});
    post(StreamDone{r->toks, true});
  } else if (r->anyChoice && !r->content.empty()) {
    post(StreamDelta{r->content});
    post(StreamDone{r->toks});
  } else {
    post(ErrMsg{std::string(unreadableReply)});
  }
  return {AttemptEnd::finished, ""};
}

}  // namespace

// ---- public --------------------------------------------------------------

std::string errAny(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    auto it = value.find("message");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

std::string errText(std::string_view raw) {
  if (raw.empty()) return "";
  json j = json::parse(outsidejson::sanitize(raw), nullptr, false);
  if (j.is_discarded()) return "";
  return errAny(j);
}

std::string apiErrMsg(std::string_view body) {
  body = body.substr(0, errorBodyLimit);
  json j = json::parse(outsidejson::sanitize(body), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "";
  auto it = j.find("error");
  if (it == j.end()) return "";
  return errText(it->dump(-1, ' ', false, json::error_handler_t::replace));
}

namespace service {

std::string turnBody(const std::vector<HistRec>& snapshot, std::string_view model,
                     std::string_view effort, std::string_view projectNotes) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  auto add = [&](std::string_view role, std::string_view content) {
    nlohmann::ordered_json m;
    m["role"] = utf8::validUTF8(role);
    m["content"] = utf8::validUTF8(content);
    messages.push_back(std::move(m));
  };
  if (effort == "high" || effort == "max") add("system", effortNote);
  for (size_t i = 0; i < snapshot.size(); ++i) {
    add(snapshot[i].role, snapshot[i].content);
    if (i == 0 && !projectNotes.empty()) add("system", projectNotes);
  }
  nlohmann::ordered_json body;
  body["model"] = std::string(model);
  body["messages"] = std::move(messages);
  body["stream"] = true;
  return dumpCompact(body);
}

std::string titleBody(const std::string& text, std::string_view model) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  messages.push_back({{"role", "system"}, {"content", std::string(titleInstruction)}});
  messages.push_back({{"role", "user"}, {"content", utf8::validUTF8(text)}});
  nlohmann::ordered_json body;
  body["model"] = std::string(model);
  body["effort"] = "low";
  body["messages"] = std::move(messages);
  body["max_tokens"] = 24;
  body["temperature"] = 0.3;
  body["stream"] = false;
  return dumpCompact(body);
}

void streamTurn(const std::string& body, const Settings& settings, const Sink& sink,
                std::stop_token stop) {
  AttemptResult last;
  for (int n = 1; n <= turnAttempts; ++n) {
    last = turnAttempt(body, settings, sink, stop);
    if (last.end == AttemptEnd::finished) return;
    if (last.end == AttemptEnd::fail) break;
    if (!service::waitBetweenAttempts(settings, turnWaitStep * n, stop)) return;
  }
  sink(ErrMsg{last.error, last.contextFull});
}

std::optional<std::string> titleExchange(std::string text, std::string_view model,
                                         const Settings& settings, std::stop_token stop) {
  const std::string body = titleBody(text, model);
  for (int n = 1; n <= titleAttempts; ++n) {
    service::Exchange ex;
    std::string kept;
    bool cut = false;
    ex.sink = [&](std::string_view bytes) {
      if (ex.status != 200) return false;
      if (kept.size() + bytes.size() > wholeReplyLimit) {
        cut = true;
        return false;
      }
      kept.append(bytes);
      return true;
    };
    service::perform(ex, settings.chatUrl, &body, false, settings, stop);
    if (!ex.made || ex.stopped) return std::nullopt;
    bool retryable = !ex.headersDone || ex.status == 429 || ex.status >= 500;
    if (ex.headersDone && ex.status == 200) {
      if (cut) return std::nullopt;
      // The first JSON value of the body; whatever follows it is not read.
      json j;
      try {
        std::istringstream in(outsidejson::sanitize(kept));
        in >> j;
      } catch (...) {
        return std::nullopt;
      }
      std::optional<WholeReply> r = readWholeReply(j, false);
      if (!r || !r->anyChoice) return std::nullopt;
      return r->content;
    }
    if (!retryable) return std::nullopt;
    if (!service::waitBetweenAttempts(settings, titleWait, stop)) return std::nullopt;
  }
  return std::nullopt;
}

Summary summarize(const std::string& body, const Settings& settings, std::stop_token stop) {
  Summary out;
  bool reasoned = false;
  streamTurn(body, settings,
             [&](Report report) {
               if (auto* d = std::get_if<StreamDelta>(&report)) out.text += d->text;
               if (auto* done = std::get_if<StreamDone>(&report)) {
                 out.toks = done->toks;
                 reasoned = done->reasoned;
               }
               if (auto* err = std::get_if<ErrMsg>(&report)) out.error = err->text;
             },
             stop);
  if (reasoned) out.text = std::string(afterReasoning(out.text));
  if (out.toks <= 0) out.toks = estTokens(out.text);
  return out;
}

ModelIds listModels(const Settings& settings, std::stop_token stop, size_t limit) {
  service::Exchange ex;
  std::string kept;
  bool cut = false;
  ex.sink = [&](std::string_view bytes) {
    const size_t most = ex.status == 200 ? limit : errorBodyLimit;
    if (kept.size() + bytes.size() > most) {
      cut = true;
      return false;
    }
    kept.append(bytes);
    return true;
  };
  service::perform(ex, settings.modelsUrl, nullptr, false, settings, stop);
  if (ex.stopped) return {{}, {}, "stopped"};
  if (!ex.made) return {{}, {}, ex.error.empty() ? "could not create the request" : ex.error};
  if (!ex.headersDone) return {{}, {}, ex.error.empty() ? "no reply" : ex.error};
  if (ex.status == 401) return {{}, {}, "not authorized — check your key at " + settings.keyPage};
  if (ex.status != 200) {
    std::string text = apiErrMsg(kept);
    return {{}, {}, text.empty() ? "HTTP " + std::to_string(ex.status) : text};
  }
  if (cut) return {{}, {}, "the list is longer than " + std::to_string(limit) + " bytes"};
  if (ex.rc != CURLE_OK) return {{}, {}, ex.error.empty() ? "the list was cut short" : ex.error};
  // {"data": [{"id": "…"}, …]}; entries without a text id are passed over.
  const json j = json::parse(outsidejson::sanitize(kept), nullptr, false);
  const json* data = j.is_object() && j.contains("data") ? &j["data"] : nullptr;
  if (data == nullptr || !data->is_array()) return {{}, {}, std::string(unreadableReply)};
  ModelIds out;
  for (const json& entry : *data) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
    out.ids.push_back(entry["id"].get<std::string>());
    int64_t context = 0;
    for (const char* name : {"context_length", "max_model_len", "max_context_length"})
      if (auto it = entry.find(name); context == 0 && it != entry.end() && it->is_number_unsigned())
        context = static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
    out.contexts.push_back(context);
  }
  return out;
}

}  // namespace service
