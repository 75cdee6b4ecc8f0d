#include "service/stream.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <sstream>
#include <utility>

#include "service/curl_lib.h"
#include "service/events.h"
#include "service/pacer.h"
#include "state/catalog.h"
#include "state/config.h"
#include "state/outside_json.h"
#include "state/settings.h"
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

// ---- waiting -------------------------------------------------------------

// Waits `d` between attempts; false when the request was stopped meanwhile.
bool waitBetweenAttempts(const service::Settings& settings, std::chrono::milliseconds d,
                         std::stop_token stop) {
  if (settings.wait) {
    settings.wait(d);
  } else {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
  }
  return !stop.stop_requested();
}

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

// ---- transport ----------------------------------------------------------

// One POST over libcurl. The reply's status and content type become known
// when its header block is complete; the body is handed to `sink` as it
// arrives, and `sink` returning false ends the transfer. Cleaning up the
// handle closes the connection, so the body is closed on every path.
struct Exchange {
  int status = 0;           // status of the final response, once headers are done
  std::string contentType;  // lower-cased
  bool headersDone = false;
  bool made = false;     // the request could be made at all
  bool stopped = false;  // the request was stopped before it ended
  CURLcode rc = CURLE_OK;
  std::string error;  // the transport's description when rc is not OK
  std::function<bool(std::string_view)> sink;

  int pendingStatus = 0;
  std::string pendingType;
  // When the last byte of the reply (header or body) arrived.
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
  bool idled = false;  // given up after the idle limit
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  ex->lastByte = std::chrono::steady_clock::now();
  if (ex->headersDone) return len;  // trailers
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    ex->pendingStatus = 0;
    ex->pendingType.clear();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // A status code has three digits; reading more could overflow.
      int code = 0;
      for (size_t i = sp + 1; i < line.size() && i <= sp + 3 && line[i] >= '0' && line[i] <= '9';
           ++i)
        code = code * 10 + (line[i] - '0');
      ex->pendingStatus = code;
    }
  } else if (line.empty()) {
    // End of a header block; interim (1xx) responses are followed by another.
    if (ex->pendingStatus >= 200) {
      ex->status = ex->pendingStatus;
      ex->contentType = ex->pendingType;
      ex->headersDone = true;
    }
  } else {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "content-type") {
        std::string value(utf8::trimSpace(line.substr(colon + 1)));
        for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ex->pendingType = value;
      }
    }
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  ex->lastByte = std::chrono::steady_clock::now();
  try {
    if (!ex->sink) return len;
    return ex->sink(std::string_view(data, len)) ? len : 0;
  } catch (...) {
    return 0;  // never let an exception unwind through libcurl
  }
}

// Runs the transfer on a multi handle, so that a stop wakes the wait for the
// next bytes at once instead of after the transport's next time-out. The
// idle limit is kept here rather than by the transport's low-speed check,
// which averages over its window and trips only seconds after the limit.
void transfer(const service::CurlApi& curl, CURL* h, Exchange& ex, std::chrono::milliseconds idle,
              std::stop_token stop) {
  using std::chrono::milliseconds;
  constexpr milliseconds pollStep{1000};
  CURLM* multi = curl.multiInit();
  if (!multi || curl.multiAddHandle(multi, h) != CURLM_OK) {
    if (multi) curl.multiCleanup(multi);
    ex.rc = CURLE_OUT_OF_MEMORY;
    ex.error = "could not create the request";
    return;
  }
  {
    std::stop_callback wake(stop, [&] { curl.multiWakeup(multi); });
    int running = 1;
    for (;;) {
      if (stop.stop_requested()) {
        ex.stopped = true;
        break;
      }
      if (curl.multiPerform(multi, &running) != CURLM_OK) break;
      if (running == 0) break;
      const auto quiet = std::chrono::ceil<milliseconds>(ex.lastByte + idle -
                                                         std::chrono::steady_clock::now());
      if (quiet.count() <= 0) {
        ex.idled = true;
        ex.rc = CURLE_OPERATION_TIMEDOUT;
        ex.error = service::idleError(idle);
        break;
      }
      curl.multiPoll(multi, nullptr, 0, static_cast<int>(std::min(quiet, pollStep).count()),
                     nullptr);
    }
  }
  int left = 0;
  while (CURLMsg* m = curl.multiInfoRead(multi, &left))
    if (m->msg == CURLMSG_DONE) ex.rc = m->data.result;
  curl.multiRemoveHandle(multi, h);
  curl.multiCleanup(multi);
}

// A POST of `body` to `url`, or a GET when there is no body.
void perform(Exchange& ex, const std::string& url, const std::string* body, bool acceptEvents,
             const service::Settings& settings, std::stop_token stop) {
  const service::CurlLib& lib = service::curlLib();
  if (!lib.api) {
    ex.error = lib.error;
    return;
  }
  const service::CurlApi& curl = *lib.api;
  CURL* h = curl.easyInit();
  if (!h) return;
  ex.made = true;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string auth = "Authorization: Bearer " + settings.key;
  curl_slist* headers = nullptr;
  headers = curl.slistAppend(headers, "Content-Type: application/json");
  headers = curl.slistAppend(headers, auth.c_str());
  // An empty value removes a header the transport would add by itself: the
  // title request carries no Accept, and the body goes out without waiting
  // for a 100 Continue.
  headers = curl.slistAppend(headers, acceptEvents ? "Accept: text/event-stream" : "Accept:");
  headers = curl.slistAppend(headers, "Expect:");
  const service::TransportLimits& lim = settings.limits;

  curl.easySetopt(h, CURLOPT_URL, url.c_str());
  if (body != nullptr) {
    curl.easySetopt(h, CURLOPT_POST, 1L);
    curl.easySetopt(h, CURLOPT_POSTFIELDS, body->data());
    curl.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl.easySetopt(h, CURLOPT_HTTPHEADER, headers);
  curl.easySetopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.easySetopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.easySetopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(lim.connect.count()));
  // No overall time-out: a reply may stream for as long as it keeps sending.
  // A connection that sends nothing at all for `idle` is given up (transfer).
  curl.easySetopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl.easySetopt(h, CURLOPT_HEADERDATA, &ex);
  curl.easySetopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl.easySetopt(h, CURLOPT_WRITEDATA, &ex);

  ex.lastByte = std::chrono::steady_clock::now();
  transfer(curl, h, ex, lim.idle, stop);
  if (ex.rc != CURLE_OK && !ex.idled) ex.error = errbuf[0] ? std::string(errbuf) : curl.easyStrerror(ex.rc);
  // Closes the connection, also of a stopped transfer.
  curl.easyCleanup(h);
  curl.slistFreeAll(headers);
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
  bool failed = false;  // an error event was posted
  size_t taken = 0;     // bytes of text so far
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
    if (ev.stop) return false;
    if (ev.toks) toks = *ev.toks;
    if (ev.delta.empty()) return true;
    if (ev.delta.size() > streamedReplyLimit - taken) {
      pacer.add(cutAtRune(ev.delta, streamedReplyLimit - taken));
      pacer.add(cutNote);
      return false;
    }
    taken += ev.delta.size();
    pacer.add(ev.delta);
    return true;
  }
};

// ---- the turn request ----------------------------------------------------

enum class AttemptEnd { finished, retry, fail };

struct AttemptResult {
  AttemptEnd end = AttemptEnd::fail;
  std::string error;
};

AttemptResult turnAttempt(const std::string& body, const service::Settings& settings,
                          const service::Sink& post, std::stop_token stop) {
  Exchange ex;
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

  perform(ex, settings.chatUrl, &body, true, settings, stop);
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
    return {retryable ? AttemptEnd::retry : AttemptEnd::fail, text};
  }
  if (mode == Mode::events) {
    // A broken transfer ends the reading like the end of the body does.
    if (!readingStopped) lines.finish();
    if (!events.failed) {
      events.pacer.flush();
      post(StreamDone{events.toks});
    }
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
                     std::string_view effort) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  auto add = [&](std::string_view role, std::string_view content) {
    nlohmann::ordered_json m;
    m["role"] = utf8::validUTF8(role);
    m["content"] = utf8::validUTF8(content);
    messages.push_back(std::move(m));
  };
  if (effort == "high" || effort == "max") add("system", effortNote);
  for (const auto& rec : snapshot) add(rec.role, rec.content);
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

std::string idleError(std::chrono::milliseconds idle) {
  const int64_t ms = idle.count();
  const std::string span =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "the service sent nothing for " + span + "; gave up waiting";
}

Settings currentSettings(std::string key) {
  Settings s;
  s.chatUrl = chatURL();
  s.modelsUrl = modelsURL();
  s.keyPage = keyPageURL();
  s.key = std::move(key);
  return s;
}

void streamTurn(const std::string& body, const Settings& settings, const Sink& sink,
                std::stop_token stop) {
  std::string lastError;
  for (int n = 1; n <= turnAttempts; ++n) {
    AttemptResult r = turnAttempt(body, settings, sink, stop);
    if (r.end == AttemptEnd::finished) return;
    lastError = std::move(r.error);
    if (r.end == AttemptEnd::fail) break;
    if (!waitBetweenAttempts(settings, turnWaitStep * n, stop)) return;
  }
  sink(ErrMsg{lastError});
}

std::optional<std::string> titleExchange(std::string text, std::string_view model,
                                         const Settings& settings, std::stop_token stop) {
  const std::string body = titleBody(text, model);
  for (int n = 1; n <= titleAttempts; ++n) {
    Exchange ex;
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
    perform(ex, settings.chatUrl, &body, false, settings, stop);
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
    if (!waitBetweenAttempts(settings, titleWait, stop)) return std::nullopt;
  }
  return std::nullopt;
}

ModelIds listModels(const Settings& settings) {
  Exchange ex;
  std::string kept;
  bool cut = false;
  ex.sink = [&](std::string_view bytes) {
    const size_t limit = ex.status == 200 ? wholeReplyLimit : errorBodyLimit;
    if (kept.size() + bytes.size() > limit) {
      cut = true;
      return false;
    }
    kept.append(bytes);
    return true;
  };
  perform(ex, settings.modelsUrl, nullptr, false, settings, {});
  if (!ex.made) return {{}, ex.error.empty() ? "could not create the request" : ex.error};
  if (!ex.headersDone) return {{}, ex.error.empty() ? "no reply" : ex.error};
  if (ex.status == 401) return {{}, "not authorized — check your key at " + settings.keyPage};
  if (ex.status != 200) {
    std::string text = apiErrMsg(kept);
    return {{}, text.empty() ? "HTTP " + std::to_string(ex.status) : text};
  }
  if (cut || ex.rc != CURLE_OK) return {{}, ex.error.empty() ? "the list was cut short" : ex.error};
  // {"data": [{"id": "…"}, …]}; entries without a text id are passed over.
  const json j = json::parse(outsidejson::sanitize(kept), nullptr, false);
  const json* data = j.is_object() && j.contains("data") ? &j["data"] : nullptr;
  if (data == nullptr || !data->is_array()) return {{}, std::string(unreadableReply)};
  ModelIds out;
  for (const json& entry : *data)
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string())
      out.ids.push_back(entry["id"].get<std::string>());
  return out;
}

}  // namespace service
