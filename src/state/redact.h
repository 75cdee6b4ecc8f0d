// The key kept out of sight: outside text (error replies, tool output, the
// model's words, a session title) may quote it back, whole or in pieces, and
// none of that may show it.
#pragma once

#include <string>
#include <string_view>

// Runs of this many characters of the key or more count as the key.
inline constexpr size_t keyRunMin = 12;

// Whether `text` holds a run that `maskKeyRuns` would mask: a long text
// that holds none need not be copied.
bool holdsKeyRun(std::string_view text, std::string_view key);

// `text` with every run of `keyRunMin` or more characters that also stand
// together in `key` replaced by the key's masked form: the whole key, and
// any piece a cut left of it. Markup that the screen drops (asterisks,
// backticks, tildes, a link's opening bracket) and characters drawn as
// nothing (default-ignorable ones such as U+034F or a zero-width space) do
// not end a run, so a key split by them is found as well. A key shorter than
// `keyRunMin` (another service's) is masked where it stands whole; one of
// fewer than six characters is left alone, so that everyday words are never
// taken for it.
std::string maskKeyRuns(std::string_view text, std::string_view key);

// The length of the run of key bytes (with the markup and the invisible
// characters it reads across) that `text` ends in. Masking looks at whole runs, so text that grows comes out masked
// piece by piece exactly as whole when this end is held back each time.
size_t keyRunTail(std::string_view text, std::string_view key);
