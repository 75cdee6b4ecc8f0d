// Project instructions: the AGENTS.md files of the user's home and of the
// project, read in order and sent to the model as one system message after
// the system prompt.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What goes to the model in all, at most: the rest is cut with a note.
inline constexpr size_t projectNotesLimit = 32 * 1024;

// The name of the instruction file looked for in each folder.
inline constexpr const char* projectNotesName = "AGENTS.md";

struct ProjectNotes {
  std::vector<std::string> files;     // the paths read, in the order sent
  std::vector<std::string> problems;  // files skipped, and the cut, one line each
  std::string message;                // the system message; "" when none was read
  bool operator==(const ProjectNotes&) const = default;
};

// The folders whose AGENTS.md counts, outermost first: the root of the git
// repository that holds `workDir` (the nearest folder above it with a
// ".git") down to `workDir`, or `workDir` alone outside a repository.
std::vector<std::string> projectFolders(const std::string& workDir);

// Reads `dataDir`/AGENTS.md (the user's own, first) and then the AGENTS.md
// of each of projectFolders(`workDir`). A file that is not a regular file (a
// FIFO, a device), a link that leads out of the repository (out of the data
// folder for the user's own), or a file that is not UTF-8 text is skipped
// with a note; once `projectNotesLimit` bytes are taken, the rest is cut
// with a note. The key is masked and control characters but tabs and line
// breaks are written in caret form (ESC as "^["), as for any outside text.
ProjectNotes readProjectNotes(const std::string& workDir, const std::string& dataDir,
                              const std::string& apiKey);
