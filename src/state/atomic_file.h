// Whole-file reads and crash-safe whole-file replacement for the small state
// files of the data folder.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// What became of saving one state file: `error` says why it was not saved,
// and is empty when it was.
struct SaveResult {
  std::string path;
  std::string error;
  // The kind of failure (an errno value) where the text also gives counts
  // that differ from one failure to the next; 0 when the text is the kind.
  int kind = 0;
  bool ok() const { return error.empty(); }
};

namespace statefile {

// A state file as read: its contents, or whether it is absent, or why it
// cannot be read (it is not a regular file, since a FIFO would block the
// program, or is implausibly large, or the system's error).
struct FileRead {
  std::optional<std::string> text;
  bool absent = false;
  std::string error;
};
FileRead readStateFile(const std::string& path);

// The contents of a regular file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

// The temporary files of saves of `name` are named this prefix and then
// eight random letters or digits. The prefix holds a digest of the name, not
// the name, so the temporary name is 30 bytes long whatever the name's length
// (a name near the 255-byte limit still has room beside it).
std::string tempPrefix(const std::string& name);

// Replaces `path` with `data`: the bytes go to a fresh temporary file beside
// it (mode 0600), are flushed to disk, and the temporary file is renamed over
// `path`. Readers and crashes therefore see the old contents or the new,
// never a part. The temporary file has no name while it is written where
// the file system allows (O_TMPFILE), and a hidden unique one (see
// tempPrefix) only for the rename; elsewhere it is named from the start.
// Leftovers of earlier saves of the same name that a crash cut short are
// removed first. On failure the old file is untouched and the temporary file
// is removed.
SaveResult writeFileAtomic(const std::string& path, std::string_view data);

// How the new file's permission bits follow from the mode given.
enum class ModeRule {
  exact,      // the bits as given
  lessUmask,  // as for a file newly created: the process's umask applies
};

// The same for the file `name` in the folder open as `dirFd` (which may be an
// O_PATH descriptor), giving the new file the permission bits `mode` by
// `rule`. Two saves of one name at the same moment must not overlap: each
// removes the other's leftovers. Another name of the old file (a hard link) keeps the old contents.
// Returns 0, or the error number of the step that failed, with the old file
// untouched and the temporary file removed.
int replaceFileAt(int dirFd, const std::string& name, std::string_view data, mode_t mode,
                  ModeRule rule = ModeRule::exact);

// Removes the temporary files that a crash left of saves of `name` in `dir`
// (also those named as earlier versions named them, ".NAME.tmp.XXXXXXXX").
// Only safe while no save of it can be running.
void removeTempFiles(const std::string& dir, const std::string& name);

}  // namespace statefile
