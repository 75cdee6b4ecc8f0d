// Naming the session: the title exchange's text and answer.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "service/stream.h"

// The model's title answer as a short title (at most 6 words and 48 code
// points), possibly empty.
std::string cleanTitle(std::string_view raw);

namespace service {

// The user text as the title request carries it: trimmed, at most 2000 bytes.
std::string titleText(std::string_view text);

// The title task on the calling thread: asks the service, with model
// `model` (a request name), for a session title for `text` and sends at
// most one SessTitleMsg.
void nameSession(const std::string& text, std::string_view model, const Settings& settings,
                 const Sink& sink, std::stop_token stop = {});

}  // namespace service
