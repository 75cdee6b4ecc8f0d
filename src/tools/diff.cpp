/*
 * Turns two versions of a text into the hunks of a unified diff, or into one line of byte sizes
 * when a side is too large, is not text or cannot be compared. libgit2 walks the changes and calls
 * back for hunks and lines, and the callbacks append to one FileDiff passed as payload, so its
 * text and counts grow together. A finished text can be counted again from its line marks, which
 * relies on hunks opening with "@@".
 */
#include "tools/diff.h"

#include <fmt/format.h>
#include <git2.h>

#include "tools/file_text.h"

namespace {

// libgit2 keeps process-wide state for its diff machinery: set up once, on
// first use, and kept for the life of the process.
void initGit() {
  static const int ready = git_libgit2_init();
  (void)ready;
}

// A hunk range as `diff -u` writes it: the count only when it is not 1.
std::string range(int start, int count) {
  return count == 1 ? fmt::format("{}", start) : fmt::format("{},{}", start, count);
}

int onHunk(const git_diff_delta*, const git_diff_hunk* h, void* payload) {
  auto& d = *static_cast<FileDiff*>(payload);
  // A new file of one line has old range 0,0 and new range 1,1, which gives "@@ -0,0 +1 @@".
  d.text += fmt::format("@@ -{} +{} @@\n", range(h->old_start, h->old_lines),
                        range(h->new_start, h->new_lines));
  // A nonzero value would stop libgit2 and make git_diff_buffers fail.
  return 0;
}

int onLine(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* l, void* payload) {
  auto& d = *static_cast<FileDiff*>(payload);
  char mark = 0;
  switch (l->origin) {
    case GIT_DIFF_LINE_CONTEXT:
      mark = ' ';
      break;
    case GIT_DIFF_LINE_ADDITION:
      mark = '+';
      d.added += 1;
      break;
    case GIT_DIFF_LINE_DELETION:
      mark = '-';
      d.removed += 1;
      break;
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
      d.text += "\\ No newline at end of file\n";
      return 0;
    default:
      return 0;
  }
  d.text += mark;
  d.text.append(l->content, l->content_len);
  // A file's last line may lack its line feed; adding one here keeps the marker that follows on a
  // line of its own.
  if (d.text.back() != '\n') d.text += '\n';
  return 0;
}

std::string sizes(std::string_view what, int64_t before, int64_t after, bool existed) {
  if (!existed) return fmt::format("{}, {} bytes (new file)\n", what, after);
  return fmt::format("{}, {} bytes before, {} bytes after\n", what, before, after);
}

}  // namespace

FileDiff diffText(std::string_view before, std::string_view after, bool existed) {
  const auto b = std::ssize(before), a = std::ssize(after);
  if (before.size() > diffSizeCap || after.size() > diffSizeCap) return sizesDiff(b, a, existed);
  if (!looksLikeText(before) || !looksLikeText(after))
    return {sizes("binary file", b, a, existed), 0, 0};
  initGit();
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  opts.context_lines = 3;
  // looksLikeText has already decided, so libgit2's own binary check must not suppress the hunks.
  opts.flags |= GIT_DIFF_FORCE_TEXT;
  FileDiff d;
  const int err = git_diff_buffers(before.data(), before.size(), "a", after.data(), after.size(),
                                   "b", &opts, nullptr, nullptr, onHunk, onLine, &d);
  if (err != 0) return {sizes("not compared", b, a, existed), 0, 0};
  return d;
}

FileDiff sizesDiff(int64_t before, int64_t after, bool existed) {
  return {sizes("over 1 MiB", before, after, existed), 0, 0};
}

bool hasHunks(std::string_view diff) { return diff.starts_with("@@"); }

DiffCounts countDiff(std::string_view diff) {
  DiffCounts c;
  if (!hasHunks(diff)) return c;
  size_t pos = 0;
  while (pos < diff.size()) {
    // Only a line's first byte counts: a removed "-- x" stands as "--- x" and counts once.
    if (diff[pos] == '+') c.added += 1;
    if (diff[pos] == '-') c.removed += 1;
    const size_t nl = diff.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return c;
}
