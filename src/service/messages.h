// What a request reports to the program: fragments of the reply, its end,
// an error, a session title. The program's own message type takes each of
// them as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

struct StreamDelta {
  std::string text;
  // Held until a frame showing the text has been written: the request sends
  // no more text meanwhile, so a flood is shown at the pace of the screen.
  std::shared_ptr<const void> receipt{};
};
struct StreamDone {
  int64_t toks = 0;
  // The reply begins with the service's reasoning, which the client put
  // between think tags (see service/events.h): shown, never sent back.
  bool reasoned = false;
  // The request's prompt tokens as the service counted them; 0 when it did
  // not say.
  int64_t promptToks = 0;
  // Why the reply broke off before the service ended it (a connection reset
  // or closed early, a line it could not read); empty when it ended whole.
  std::string broken{};
  // The client cut the reply at its size limit.
  bool cut = false;
};
struct ErrMsg {
  std::string text;
  // The service refused the request because its prompt is longer than the
  // model's context window.
  bool contextFull = false;
};
struct SessTitleMsg {
  std::string text;
};

namespace service {

using Report = std::variant<StreamDelta, StreamDone, ErrMsg, SessTitleMsg>;

// Where a request reports: any number of calls from the request's thread.
using Sink = std::function<void(Report)>;

}  // namespace service
