// The visible transcript: a list of entries that remembers which of them may
// have changed, so the screen can lay out only those again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "core/change_log.h"

template <class Entry>
class Transcript {
 public:
  using Vec = std::vector<Entry>;
  using value_type = Entry;
  using size_type = typename Vec::size_type;
  using reference = Entry&;
  using const_reference = const Entry&;
  using iterator = typename Vec::iterator;
  using const_iterator = typename Vec::const_iterator;
  using reverse_iterator = typename Vec::reverse_iterator;
  using const_reverse_iterator = typename Vec::const_reverse_iterator;
  using Mark = ChangeLog::Mark;

  // Every entry carries two stamps, unique across the process: `stamp`
  // changes with any possible change of the entry, `base` with any change
  // other than text appended by `appendText`. Equal stamps mean the entry
  // is exactly as it was when the stamp was read.
  struct Stamps {
    uint64_t stamp = 0;
    uint64_t base = 0;
  };

  Transcript() = default;
  Transcript(Vec v) : v_(std::move(v)) { restampAll(); }
  Transcript(std::initializer_list<Entry> l) : v_(l) { restampAll(); }
  // A copy gets fresh stamps, so stamps read from one value never vouch for
  // another.
  Transcript(const Transcript& o) : v_(o.v_) { restampAll(); }
  Transcript(Transcript&& o) noexcept
      : v_(std::move(o.v_)), st_(std::move(o.st_)), log_(std::move(o.log_)) {
    o.reset();
  }
  Transcript& operator=(const Transcript& o) {
    if (this != &o) assign(o.v_);
    return *this;
  }
  Transcript& operator=(Transcript&& o) noexcept {
    if (this != &o) {
      v_ = std::move(o.v_);
      st_ = std::move(o.st_);
      log_.restart();
      o.reset();
    }
    return *this;
  }
  Transcript& operator=(Vec v) {
    v_ = std::move(v);
    restampAll();
    return *this;
  }
  Transcript& operator=(std::initializer_list<Entry> l) {
    v_ = l;
    restampAll();
    return *this;
  }

  operator const Vec&() const { return v_; }
  const Vec& entries() const { return v_; }
  bool operator==(const Transcript& o) const { return v_ == o.v_; }
  bool operator==(const Vec& o) const { return v_ == o; }

  // Reading never changes stamps.
  size_type size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  const Entry& operator[](size_type i) const { return v_[i]; }
  const Entry& at(size_type i) const { return v_.at(i); }
  const Entry& front() const { return v_.front(); }
  const Entry& back() const { return v_.back(); }
  const_iterator begin() const { return v_.begin(); }
  const_iterator end() const { return v_.end(); }
  const_iterator cbegin() const { return v_.cbegin(); }
  const_iterator cend() const { return v_.cend(); }
  const_reverse_iterator rbegin() const { return v_.rbegin(); }
  const_reverse_iterator rend() const { return v_.rend(); }
  size_type capacity() const { return v_.capacity(); }

  // Writable access counts as a change of what it reaches.
  Entry& operator[](size_type i) { return touch(i); }
  Entry& at(size_type i) {
    Entry& e = v_.at(i);
    touch(i);
    return e;
  }
  Entry& front() { return touch(0); }
  Entry& back() { return touch(v_.size() - 1); }
  iterator begin() {
    touchFrom(0);
    return v_.begin();
  }
  iterator end() {
    touchFrom(0);
    return v_.end();
  }
  reverse_iterator rbegin() {
    touchFrom(0);
    return v_.rbegin();
  }
  reverse_iterator rend() {
    touchFrom(0);
    return v_.rend();
  }

  void push_back(const Entry& e) {
    v_.push_back(e);
    st_.push_back(fresh());
  }
  void push_back(Entry&& e) {
    v_.push_back(std::move(e));
    st_.push_back(fresh());
  }
  template <class... A>
  Entry& emplace_back(A&&... a) {
    Entry& e = v_.emplace_back(std::forward<A>(a)...);
    st_.push_back(fresh());
    return e;
  }
  void pop_back() {
    v_.pop_back();
    st_.pop_back();
    lower(v_.size());
  }
  void clear() {
    v_.clear();
    st_.clear();
    log_.restart();
  }
  void resize(size_type n) {
    const size_type old = v_.size();
    v_.resize(n);
    st_.resize(n);
    for (size_type i = old; i < n; ++i) st_[i] = fresh();
    lower(std::min(old, n));
  }
  void reserve(size_type n) {
    v_.reserve(n);
    st_.reserve(n);
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const auto at = static_cast<size_type>(first - v_.cbegin());
    const auto n = static_cast<size_type>(last - first);
    auto it = v_.erase(first, last);
    st_.erase(st_.begin() + static_cast<std::ptrdiff_t>(at),
              st_.begin() + static_cast<std::ptrdiff_t>(at + n));
    touchFrom(at);
    return it;
  }
  iterator insert(const_iterator pos, Entry e) {
    const auto at = static_cast<size_type>(pos - v_.cbegin());
    auto it = v_.insert(pos, std::move(e));
    st_.insert(st_.begin() + static_cast<std::ptrdiff_t>(at), Stamps{});
    touchFrom(at);
    return it;
  }
  void assign(const Vec& v) {
    v_ = v;
    restampAll();
  }

  // Appends to the text of entry `i`: a change that keeps every byte the
  // entry had, which lets a reader of the earlier text take up where it
  // left off.
  void appendText(size_type i, std::string_view more) {
    v_[i].text.append(more);
    st_[i].stamp = next();
    lower(i);
  }

  Stamps stamps(size_type i) const { return st_[i]; }
  // What a reader that follows the changes (the layout kept between frames)
  // keeps of what it has read.
  Mark mark() const { return log_.mark(); }
  // The lowest index whose entry may have changed, been replaced or
  // removed since `m` was taken; `size()` or more when none. Entries added
  // at the end count only by the size.
  size_type changedSince(const Mark& m) const { return log_.changedSince(m, v_.size()); }

 private:
  static uint64_t next();
  static Stamps fresh() {
    const uint64_t s = next();
    return {s, s};
  }
  Entry& touch(size_type i) {
    st_[i] = fresh();
    lower(i);
    return v_[i];
  }
  void touchFrom(size_type i) {
    for (size_type k = i; k < st_.size(); ++k) st_[k] = fresh();
    lower(i);
  }
  void restampAll() {
    st_.assign(v_.size(), Stamps{});
    for (auto& s : st_) s = fresh();
    log_.restart();
  }
  void lower(size_type i) { log_.changed(i); }
  void reset() {
    v_.clear();
    st_.clear();
    log_.restart();
  }

  Vec v_;
  std::vector<Stamps> st_;
  ChangeLog log_;
};

uint64_t nextTranscriptStamp();

template <class Entry>
uint64_t Transcript<Entry>::next() {
  return nextTranscriptStamp();
}
