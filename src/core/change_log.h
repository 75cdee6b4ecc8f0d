// Where a value has changed, for readers that come back to it: a reader
// keeps a mark of what it has seen and asks for the lowest position that
// changed since. Any number of readers may follow one value, each with its
// own mark, and reading changes nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Unique across the process: a mark never vouches for a value it was not
// taken from.
inline uint64_t nextChangeStamp() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

class ChangeLog {
 public:
  // Where a reader stood: the value it read and the last change it saw.
  struct Mark {
    uint64_t log = 0;
    uint64_t change = 0;
  };

  ChangeLog() = default;
  // A copy is another value to every reader.
  ChangeLog(const ChangeLog&) {}
  ChangeLog& operator=(const ChangeLog& o) {
    if (this != &o) restart();
    return *this;
  }
  // A move hands the value on; what stays behind is new.
  ChangeLog(ChangeLog&& o) noexcept : id_(o.id_), changes_(std::move(o.changes_)) { o.restart(); }
  ChangeLog& operator=(ChangeLog&& o) noexcept {
    if (this != &o) {
      id_ = o.id_;
      changes_ = std::move(o.changes_);
      o.restart();
    }
    return *this;
  }

  // Everything from position `at` on may differ.
  void changed(size_t at) {
    // A change that began at or after this one tells no reader more.
    while (!changes_.empty() && changes_.back().at >= at) changes_.pop_back();
    if (changes_.size() == most) {
      // Two old changes become one that began at the first: a reader
      // between them then lays out a little more than it had to.
      changes_[1].at = changes_[0].at;
      changes_.erase(changes_.begin());
    }
    changes_.push_back({nextChangeStamp(), at});
  }
  // Everything changed: no mark taken before holds.
  void restart() {
    id_ = nextChangeStamp();
    changes_.clear();
  }

  Mark mark() const { return {id_, changes_.empty() ? id_ : changes_.back().stamp}; }
  // The lowest position changed since `m`, or `none` when nothing changed;
  // 0 for a mark taken from another value.
  size_t changedSince(const Mark& m, size_t none) const {
    if (m.log != id_) return 0;
    auto it = std::upper_bound(changes_.begin(), changes_.end(), m.change,
                               [](uint64_t s, const Change& c) { return s < c.stamp; });
    return it == changes_.end() ? none : std::min(it->at, none);
  }

 private:
  struct Change {
    uint64_t stamp;
    size_t at;
  };
  // More changes than readers tell apart in practice.
  static constexpr size_t most = 64;

  uint64_t id_ = nextChangeStamp();
  // Stamps and positions both grow along the list.
  std::vector<Change> changes_;
};
