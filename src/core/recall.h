// The lines sent before, walked back and forth with ctrl+p and ctrl+n the
// way a shell walks its history.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class Recall {
 public:
  // Replaces the lines (oldest first) and ends any walk: after a line is
  // sent, the next walk starts again from the newest.
  void reset(std::vector<std::string> lines);

  // One line further back. `current` is the line being edited; it is kept as
  // the draft when a walk starts, so walking forward past the newest line
  // gives it back. Nothing when there is no older line.
  std::optional<std::string> older(const std::string& current);
  // One line forward: the next newer line, or the draft once past the
  // newest. Nothing when no walk is under way.
  std::optional<std::string> newer();

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;  // oldest first
  std::optional<size_t> at_;        // the line shown while walking
  std::string draft_;
};
