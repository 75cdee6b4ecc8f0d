// Small text helpers shared by the key handlers and the slash commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace linetext {

std::string lowerAscii(std::string_view s);
// The first white-space-separated word, or empty when there is none.
std::string_view firstWord(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
// The command word of the first row of the slash table whose name begins
// with `query`, byte for byte; none when no row does.
std::optional<std::string> firstMatchingCmd(std::string_view query);
}  // namespace linetext
