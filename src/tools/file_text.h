// Files as the file tools see them: whether a file is text, its lines, and
// the part of it a ranged read gives back to the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How much of a file's start is searched for a NUL byte.
inline constexpr size_t textProbeBytes = 8192;

// Whether `data` is text: no NUL in its first 8 KB and valid UTF-8 throughout.
bool looksLikeText(std::string_view data);

// The number of lines: the line feeds, plus one for a last line without one.
int64_t lineCount(std::string_view data);

// What a read of `data` from line `offset` (from 1), at most `limit` lines
// (unset: as many as fit), gives within `byteCap` bytes and `lineCap` lines:
// whole lines (a first line longer than the cap is cut), and when lines are
// left out, the truncation marker and one line naming the lines given, the
// file's count and the call that reads on, such as
// `[lines 1-96 of 300; next: {"tool":"read","path":"a.c","offset":97}]`.
// Nothing when `offset` lies past the last line.
std::optional<std::string> readLines(std::string_view data, std::string_view path, int64_t offset,
                                     std::optional<int64_t> limit, size_t byteCap, size_t lineCap);
