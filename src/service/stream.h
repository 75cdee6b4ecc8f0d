// The chat-completions requests: the streamed turn request, the title
// exchange, the list of models and the readers of the service's error
// replies. The transport they go over is service/transport.h.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "service/messages.h"
#include "service/transport.h"
#include "state/conversation.h"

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
  // Beside each id: the context window the entry gives ("context_length",
  // "max_model_len" or "max_context_length", as compatible servers name
  // it), 0 when none.
  std::vector<int64_t> contexts;
  std::string error;  // empty when the list was read
};

// Asks the service for its models (GET on the models address), on the
// caller's thread, once; an answer longer than `limit` bytes is refused.
ModelIds listModels(const Settings& settings, std::stop_token stop = {},
                    size_t limit = 8388608);

// One turn request, on the calling thread. `body` is turnBody's. It sends
// zero or more StreamDelta and then exactly one StreamDone or ErrMsg; a
// stopped request closes its connection at once and sends nothing more.
void streamTurn(const std::string& body, const Settings& settings, const Sink& sink,
                std::stop_token stop = {});

// A summary of the conversation, asked for with a turn request whose `body`
// ends with the instruction to write it: its text (without any reasoning),
// its completion tokens (the estimate when the service gave none), or the
// error; a stopped request gives neither text nor error.
struct Summary {
  std::string text;
  int64_t toks = 0;
  std::string error;
};
Summary summarize(const std::string& body, const Settings& settings, std::stop_token stop = {});

// The serialised request bodies (compact JSON, never refused for its text):
// `model` is the model's request name, `effort` the effort's name. The
// project's instructions, when there are any, go as a system message right
// after the history's system prompt.
std::string turnBody(const std::vector<HistRec>& snapshot, std::string_view model,
                     std::string_view effort, std::string_view projectNotes = {});
std::string titleBody(const std::string& text, std::string_view model);

}  // namespace service
