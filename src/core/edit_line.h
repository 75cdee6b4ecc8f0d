// A line being typed: a string that remembers where it has changed, so that
// a screen coming back to it wraps again only what changed at its end.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "core/change_log.h"

class EditLine {
 public:
  using Mark = ChangeLog::Mark;

  EditLine() = default;
  EditLine(std::string s) : s_(std::move(s)) {}
  EditLine(const char* s) : s_(s) {}
  EditLine(const EditLine& o) : s_(o.s_) {}
  EditLine(EditLine&& o) noexcept : s_(std::move(o.s_)) { o.changed(0); }
  EditLine& operator=(const EditLine& o) {
    if (this != &o) assign(o.s_);
    return *this;
  }
  EditLine& operator=(EditLine&& o) noexcept {
    if (this != &o) {
      s_ = std::move(o.s_);
      changed(0);
      o.changed(0);
    }
    return *this;
  }
  EditLine& operator=(std::string s) {
    s_ = std::move(s);
    changed(0);
    return *this;
  }
  EditLine& operator=(const char* s) { return *this = std::string(s); }

  operator const std::string&() const { return s_; }
  operator std::string_view() const { return s_; }
  const std::string& str() const { return s_; }
  bool empty() const { return s_.empty(); }
  size_t size() const { return s_.size(); }

  void assign(std::string_view s) {
    s_.assign(s);
    changed(0);
  }
  EditLine& operator+=(std::string_view t) {
    changed(s_.size());
    s_.append(t);
    return *this;
  }
  EditLine& operator+=(char c) {
    changed(s_.size());
    s_.push_back(c);
    return *this;
  }
  void clear() {
    s_.clear();
    changed(0);
  }
  // Lets `cut` take bytes off the end (and only that: what stays must be
  // the line's own start).
  template <class Cut>
  void cutEnd(Cut&& cut) {
    cut(s_);
    changed(s_.size());
  }

  // What a reader keeps of what it has read: a copy of the line is another
  // line to it.
  Mark mark() const { return log_.mark(); }
  // The length of the start that has stayed as it was since `m` was taken;
  // 0 for a mark of another line.
  size_t unchangedSince(const Mark& m) const { return log_.changedSince(m, s_.size()); }

  friend bool operator==(const EditLine& a, std::string_view b) { return a.s_ == b; }
  friend std::ostream& operator<<(std::ostream& os, const EditLine& l) { return os << l.s_; }

 private:
  void changed(size_t at) { log_.changed(at); }

  std::string s_;
  ChangeLog log_;
};
