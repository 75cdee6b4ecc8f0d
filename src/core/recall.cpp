/*
 * An empty at_ means no walk is under way; older() starts one from the newest line and newer()
 * ends it.
 */
#include "core/recall.h"

#include <utility>

void Recall::reset(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  at_.reset();
  draft_.clear();
}

std::optional<std::string> Recall::older(const std::string& current) {
  if (lines_.empty()) return std::nullopt;
  if (!at_) {
    draft_ = current;
    at_ = lines_.size() - 1;
  } else if (*at_ == 0) {
    return std::nullopt;
  } else {
    --*at_;
  }
  return lines_[*at_];
}

std::optional<std::string> Recall::newer() {
  if (!at_) return std::nullopt;
  if (*at_ + 1 >= lines_.size()) {
    // The draft is handed out once; another newer() then gives nothing.
    at_.reset();
    return std::exchange(draft_, {});
  }
  ++*at_;
  return lines_[*at_];
}
