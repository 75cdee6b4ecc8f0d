// The key kept out of sight: outside text (error replies, tool output, the
// model's words) may quote it back, and none of that may show it whole.
#pragma once

#include <string>
#include <string_view>

// `text` with every occurrence of the current apiKey replaced by its masked
// form. A key too short to be one of ours is left alone, so that everyday
// words are never taken for it.
std::string redactKey(std::string_view text);
