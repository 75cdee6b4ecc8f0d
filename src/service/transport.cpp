#include "service/transport.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include "service/curl_lib.h"
#include "state/settings.h"
#include "text/utf8.h"

namespace {

using service::Exchange;

// "3 s", or "250 ms" for a span of no whole seconds.
std::string spanText(std::chrono::milliseconds d) {
  const int64_t ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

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
              std::chrono::milliseconds total, std::stop_token stop) {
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
    const auto deadline = std::chrono::steady_clock::now() + total;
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
      milliseconds wait = std::min(quiet, pollStep);
      if (total.count() > 0) {
        const auto left =
            std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          ex.rc = CURLE_OPERATION_TIMEDOUT;
          ex.error = "no answer within " + spanText(total);
          break;
        }
        wait = std::min(wait, left);
      }
      curl.multiPoll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }
  int left = 0;
  while (CURLMsg* m = curl.multiInfoRead(multi, &left))
    if (m->msg == CURLMSG_DONE) ex.rc = m->data.result;
  curl.multiRemoveHandle(multi, h);
  curl.multiCleanup(multi);
}

}  // namespace

namespace service {

void perform(Exchange& ex, const std::string& url, const std::string* body, bool acceptEvents,
             const Settings& settings, std::stop_token stop) {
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
  // A server that wants no key gets no Authorization header at all.
  if (!settings.key.empty()) headers = curl.slistAppend(headers, auth.c_str());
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
  transfer(curl, h, ex, lim.idle, lim.total, stop);
  if (ex.rc != CURLE_OK && !ex.idled) ex.error = errbuf[0] ? std::string(errbuf) : curl.easyStrerror(ex.rc);
  // Closes the connection, also of a stopped transfer.
  curl.easyCleanup(h);
  curl.slistFreeAll(headers);
}

bool waitBetweenAttempts(const Settings& settings, std::chrono::milliseconds d,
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

std::string idleError(std::chrono::milliseconds idle) {
  return "the service sent nothing for " + spanText(idle) + "; gave up waiting";
}

Settings currentSettings(std::string key) {
  Settings s;
  s.chatUrl = chatURL();
  s.modelsUrl = modelsURL();
  s.keyPage = keyPageURL();
  s.key = std::move(key);
  return s;
}

}  // namespace service
