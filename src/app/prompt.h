// The system prompt that opens every conversation history.
#pragma once

#include <string_view>

extern const std::string_view systemPrompt;
