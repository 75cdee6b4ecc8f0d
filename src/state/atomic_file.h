// Whole-file reads and crash-safe whole-file replacement for the small state
// files of the data folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace statefile {

// The contents of a regular file, or nothing when it cannot be read, is not
// a regular file (a FIFO would block the program) or is implausibly large.
std::optional<std::string> readFile(const std::string& path);

// Replaces `path` with `data`: the bytes go to a fresh temporary file beside
// it (mode 0600, unique name), are flushed to disk, and the temporary file is
// renamed over `path`. Readers and crashes therefore see the old contents or
// the new, never a part. On failure the old file is untouched, the temporary
// file is removed, and false is returned.
bool writeFileAtomic(const std::string& path, std::string_view data);

}  // namespace statefile
