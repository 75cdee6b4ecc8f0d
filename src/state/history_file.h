// ~/.velmar/history: the lines sent from the input line, kept across runs so
// they can be recalled. One JSON string per line (a sent line may hold line
// breaks), oldest first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "state/atomic_file.h"

inline constexpr std::string_view historyFile = "history";
// The newest lines kept, and the longest line kept at all: a pasted file is
// not worth recalling, and the file must stay small enough to read whole.
inline constexpr size_t historyMaxLines = 1000;
inline constexpr size_t historyMaxLineBytes = 64 * 1024;
// The most bytes of lines kept, so that the file is always read whole; the
// oldest lines go first.
inline constexpr size_t historyMaxBytes = 4 << 20;

// The lines of a history file's text, oldest first: lines that are not a
// JSON string, or hold a line too long to keep, are skipped; only the
// newest that fit the limits are kept.
std::vector<std::string> parseHistory(std::string_view text);
// The text of a history file holding `lines`.
std::string historyText(const std::vector<std::string>& lines);
// `lines` with `line` added as the newest (unless it repeats the newest or
// is too long), cut to the limits from the oldest end.
std::vector<std::string> withLine(std::vector<std::string> lines, std::string line);

// The lines saved in the data folder `dataDir`, oldest first; none when the
// file is missing or unreadable.
std::vector<std::string> loadHistory(const std::string& dataDir);
// Adds a line to the file in `dataDir` (the key masked): the file is read
// again under the state lock, so lines another copy of the program added
// meanwhile stay, and replaced in one step.
SaveResult appendHistory(const std::string& dataDir, std::string_view line, std::string_view key);
// The line as it is kept: `key` masked.
std::string historyLine(std::string_view line, std::string_view key);
