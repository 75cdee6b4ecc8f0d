// The chat-completions client: the streamed turn request, the title
// exchange and the readers of the service's error replies.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "service/messages.h"
#include "state/conversation.h"

namespace service {

// How the client waits between attempts. Tests swap it to skip the sleeps;
// an empty function is the real sleep, cut short by a stop.
using WaitFn = std::function<void(std::chrono::milliseconds)>;

// Transport limits: the time allowed to connect, and how long a reply may
// send no byte at all before the transfer is given up. Tests shorten them.
struct TransportLimits {
  std::chrono::seconds connect{30};
  std::chrono::milliseconds idle{std::chrono::seconds(300)};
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

}  // namespace service

// The error text of an error reply body (only its first 8192 bytes are
// read), or "".
std::string apiErrMsg(std::string_view body);
// The error text of the raw bytes of a JSON "error" value, or "".
std::string errText(std::string_view raw);
// The error text of a decoded JSON "error" value, or "".
std::string errAny(const nlohmann::json& value);

namespace service {

// Asks the service, with model `model` (a request name), for a session title
// for `text` (already prepared) and
// returns the first choice's content, or nothing when the exchange gives up
// or is stopped. Sends nothing; runs on the caller's thread.
std::optional<std::string> titleExchange(std::string text, std::string_view model,
                                         const Settings& settings, std::stop_token stop = {});

// The ids of the models the service offers, in its order, or why not.
struct ModelIds {
  std::vector<std::string> ids;
  std::string error;  // empty when the list was read
};

// Asks the service for its models (GET on the models address), on the
// caller's thread, once.
ModelIds listModels(const Settings& settings);

// One turn request, on the calling thread. `body` is turnBody's. It sends
// zero or more StreamDelta and then exactly one StreamDone or ErrMsg; a
// stopped request closes its connection at once and sends nothing more.
void streamTurn(const std::string& body, const Settings& settings, const Sink& sink,
                std::stop_token stop = {});

// The serialised request bodies (compact JSON, never refused for its text):
// `model` is the model's request name, `effort` the effort's name.
std::string turnBody(const std::vector<HistRec>& snapshot, std::string_view model,
                     std::string_view effort);
std::string titleBody(const std::string& text, std::string_view model);

}  // namespace service
