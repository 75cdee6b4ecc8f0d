// The chat-completions client: the streamed turn request, the title
// exchange and the readers of the service's error replies.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

// The command that starts one turn request over `snapshot` on a thread of its
// own. Running it yields no message; the request posts zero or more
// streamDelta and then exactly one streamDone or errMsg through `program`.
Cmd doStream(std::vector<HistRec> snapshot);

// The error text of an error reply body (only its first 8192 bytes are
// read), or "".
std::string apiErrMsg(std::string_view body);
// The error text of the raw bytes of a JSON "error" value, or "".
std::string errText(std::string_view raw);
// The error text of a decoded JSON "error" value, or "".
std::string errAny(const nlohmann::json& value);

// Asks the service for a session title for `text` (already prepared) and
// returns the first choice's content, or nothing when the exchange gives up.
// Posts nothing; runs on the caller's thread.
std::optional<std::string> titleExchange(std::string text);

namespace service {

// The turn request itself, on the calling thread: what doStream's thread runs.
void streamTurn(const std::vector<HistRec>& snapshot);

// The serialised request bodies (compact JSON, never refused for its text).
std::string turnBody(const std::vector<HistRec>& snapshot);
std::string titleBody(const std::string& text);

// How the client waits between attempts. Tests swap it to skip the sleeps;
// an empty function restores the real sleep.
using WaitFn = std::function<void(std::chrono::milliseconds)>;
void setWaitFn(WaitFn fn);

// Transport limits: the time allowed to connect, and how long a reply may
// send no byte at all before the transfer is given up. Tests shorten them.
struct TransportLimits {
  std::chrono::seconds connect{30};
  std::chrono::seconds idle{300};
};
void setTransportLimits(TransportLimits limits);

}  // namespace service
