// The change a write or an edit made to a file, as a unified diff of its
// text before and after, for the card that shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A file over this size before or after shows only its sizes.
inline constexpr size_t diffSizeCap = size_t{1} << 20;

struct FileDiff {
  // The hunks of a unified diff (three lines of context, "@@ -a,b +c,d @@"
  // headers, no file names), or for a binary or large file one line with
  // the sizes before and after.
  std::string text;
  int64_t added = 0;
  int64_t removed = 0;
  bool operator==(const FileDiff&) const = default;
};

// The diff from `before` to `after`; `existed` false shows a new file,
// all added.
FileDiff diffText(std::string_view before, std::string_view after, bool existed = true);

// The sizes-only diff of a file that was `before` bytes and is `after`.
FileDiff sizesDiff(int64_t before, int64_t after, bool existed = true);

// Whether a diff's text is hunks (rather than sizes only).
bool hasHunks(std::string_view diff);

// The lines a diff's text adds and removes, counted from its hunks.
struct DiffCounts {
  int64_t added = 0;
  int64_t removed = 0;
};
DiffCounts countDiff(std::string_view diff);
