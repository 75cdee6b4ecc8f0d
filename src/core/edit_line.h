// A line being typed, with a cursor: a gap buffer, so that typing and
// deleting at the cursor cost the same wherever it stands in a long text,
// and a record of where the text has changed, so that a screen coming back
// to it lays out again only what changed.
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
  EditLine(std::string s) { assign(s); }
  EditLine(const char* s) { assign(s); }
  EditLine(const EditLine& o) { *this = o; }
  EditLine(EditLine&& o) noexcept { *this = std::move(o); }
  EditLine& operator=(const EditLine& o);
  EditLine& operator=(EditLine&& o) noexcept;
  EditLine& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  EditLine& operator=(const std::string& s) { return *this = std::string_view(s); }
  EditLine& operator=(const char* s) { return *this = std::string_view(s); }

  // The whole text. Made contiguous on demand (a copy of the text when it
  // changed since): for sending and comparing, never for every key.
  const std::string& str() const;
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return size() == 0; }
  size_t size() const { return buf_.size() - (gapEnd_ - gap_); }

  // The text before and after the cursor, each contiguous.
  std::string_view before() const { return std::string_view(buf_).substr(0, gap_); }
  std::string_view after() const { return std::string_view(buf_).substr(gapEnd_); }
  // Bytes `from` to `to` of the text (clamped to it).
  std::string slice(size_t from, size_t to) const;
  bool startsWith(char c) const { return !empty() && byteAt(0) == c; }
  char byteAt(size_t i) const { return i < gap_ ? buf_[i] : buf_[i + (gapEnd_ - gap_)]; }

  // The cursor, as a byte offset into the text.
  size_t cursor() const { return gap_; }
  // Puts the cursor at byte `at` (at most the text's length), or where the
  // character that holds it begins.
  void setCursor(size_t at);

  // Replaces the text; the cursor goes to its end.
  void assign(std::string_view s);
  void clear() { assign({}); }
  // Inserts `t` at the cursor, which moves past it.
  void insert(std::string_view t);
  // Removes the bytes from `from` to `to`; returns them. The cursor keeps
  // its place in the text around them.
  std::string erase(size_t from, size_t to);
  // Appends at the end and puts the cursor there.
  EditLine& operator+=(std::string_view t) {
    setCursor(size());
    insert(t);
    return *this;
  }
  EditLine& operator+=(char c) { return *this += std::string_view(&c, 1); }

  // Cursor moves: by grapheme cluster, by word (a run of characters that are
  // not white space), and to the ends of the line the cursor is on.
  size_t prevCluster() const;
  size_t nextCluster() const;
  size_t prevWord() const;
  size_t nextWord() const;
  size_t lineStart() const;
  size_t lineEnd() const;

  // What a reader keeps of what it has read: a copy of the line is another
  // line to it.
  Mark mark() const { return log_.mark(); }
  // The length of the start that has stayed as it was since `m` was taken;
  // 0 for a mark of another line.
  size_t unchangedSince(const Mark& m) const { return log_.changedSince(m, size()); }

  friend bool operator==(const EditLine& a, std::string_view b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& os, const EditLine& l) { return os << l.str(); }

 private:
  void changed(size_t at) {
    log_.changed(at);
    flatOk_ = false;
  }
  void makeGap(size_t n);
  void moveGap(size_t at);

  // The text is buf_[0, gap_) then buf_[gapEnd_, end); the cursor is at gap_.
  std::string buf_;
  size_t gap_ = 0;
  size_t gapEnd_ = 0;
  mutable std::string flat_;
  mutable bool flatOk_ = true;
  ChangeLog log_;
};
