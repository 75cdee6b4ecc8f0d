// The transport to the service: HTTP over libcurl, loaded when first used,
// with the settings a request needs, its limits and the wait between
// attempts. What a request sends and how its reply is read is the caller's.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace service {

// How the client waits between attempts. Tests swap it to skip the sleeps;
// an empty function is the real sleep, cut short by a stop.
using WaitFn = std::function<void(std::chrono::milliseconds)>;

// Transport limits: the time allowed to connect, and how long a reply may
// send no byte at all before the transfer is given up. Tests shorten them.
struct TransportLimits {
  std::chrono::seconds connect{30};
  std::chrono::milliseconds idle{std::chrono::seconds(300)};
  // The whole exchange, for a request that must not take long; 0: no limit.
  std::chrono::milliseconds total{0};
};

// The error text of a transfer given up after `idle` without a byte.
std::string idleError(std::chrono::milliseconds idle);

// Everything a request needs to reach the service, taken as a value when its
// command is made.
struct Settings {
  std::string chatUrl;    // the chat-completions endpoint
  std::string modelsUrl;  // the list of the service's models
  std::string keyPage;  // named in the "not authorized" text
  std::string key;
  TransportLimits limits;
  WaitFn wait;
};

// The settings in force now: the base address from the environment, with
// `key` as the key.
Settings currentSettings(std::string key);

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

// A POST of `body` to `url` (a GET when there is no body) with the key as a
// bearer token, asking for an event stream when `acceptEvents`; what comes
// back is in `ex`. A stop closes the connection at once.
void perform(Exchange& ex, const std::string& url, const std::string* body, bool acceptEvents,
             const Settings& settings, std::stop_token stop);

// Waits `d` between attempts; false when the request was stopped meanwhile.
bool waitBetweenAttempts(const Settings& settings, std::chrono::milliseconds d,
                         std::stop_token stop);

}  // namespace service
