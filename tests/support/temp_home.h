// A throwaway home for a test: a temporary folder holding `home` and `work`,
// HOME pointed at `home` while it lives and given back after, and the small
// file helpers the tests use on what they find there. A test that cannot get
// its folder fails instead of running against the real home folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

class TempHome {
 public:
  // Makes <temp>/velmar-<tag>-XXXXXX with home/ and work/ inside and points
  // HOME at home/. When the folder cannot be made the running test fails,
  // ok() is false and HOME points at a folder that does not exist, so
  // nothing reaches the real one either way.
  explicit TempHome(std::string_view tag);
  // Goes back to the saved working directory (if enterWork moved it), puts
  // HOME back as it was and removes the folder, read-only parts included.
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  bool ok() const { return !root_.empty(); }

  // The folder itself, without links in its path (the temporary folder may
  // sit behind one), so paths the code under test resolves compare equal.
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& work() const { return work_; }
  // Where the program keeps its files under this home.
  std::filesystem::path dataDir() const { return home_ / ".velmar"; }
  std::filesystem::path dataFile(std::string_view name) const { return dataDir() / name; }

  // Makes work/ the process's working directory until the end; false (with
  // the test failed) when it cannot.
  bool enterWork();

 private:
  std::filesystem::path root_, home_, work_;
  std::optional<std::string> savedHome_;
  std::optional<std::filesystem::path> savedCwd_;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& p);

// Writes `text` as the whole content of a file, then sets its permission bits
// when `mode` is given. Returns whether both worked.
bool writeFile(const std::filesystem::path& p, std::string_view text,
               std::optional<mode_t> mode = std::nullopt);

// The permission bits of a file (links followed); 0 when it cannot be seen.
mode_t modeOf(const std::filesystem::path& p);

// Whether anything is at `p`, a dangling link included.
bool exists(const std::filesystem::path& p);

}  // namespace testsupport
