/*
 * The text sits in two runs around a gap at the cursor, and offsets taken by the methods count
 * text bytes, leaving the gap out. An edit moves or widens the gap, then calls changed(), which
 * logs the first byte touched and marks the flat copy stale. Moving the cursor shifts bytes but
 * leaves the text as it was, so nothing is logged and the flat copy stays good.
 */
#include "core/edit_line.h"

#include <algorithm>
#include <cstring>

#include "text/grapheme.h"
#include "text/utf8.h"

namespace {

// Room made at the cursor beyond what an insert needs, so that typing
// copies the text around it only now and then.
constexpr size_t gapMin = 64;

bool spaceBefore(std::string_view s) {
  return !s.empty() && utf8::isSpace(utf8::lastRune(s).cp);
}

bool spaceAt(std::string_view s) {
  return !s.empty() && utf8::isSpace(utf8::decodeRune(s, 0).cp);
}

}  // namespace

EditLine& EditLine::operator=(const EditLine& o) {
  if (this != &o) {
    // assign() leaves the cursor at the end, so the cursor is copied after it.
    assign(o.str());
    setCursor(o.cursor());
  }
  return *this;
}

EditLine& EditLine::operator=(EditLine&& o) noexcept {
  if (this != &o) {
    buf_ = std::move(o.buf_);
    // Both offsets go to 0 with the buffer emptied, or size() of `o` would wrap below zero.
    gap_ = std::exchange(o.gap_, 0);
    gapEnd_ = std::exchange(o.gapEnd_, 0);
    o.buf_.clear();
    o.flat_.clear();
    o.flatOk_ = true;
    o.log_.restart();
    changed(0);
  }
  return *this;
}

const std::string& EditLine::str() const {
  if (!flatOk_) {
    flat_.assign(before());
    flat_.append(after());
    flatOk_ = true;
  }
  return flat_;
}

std::string EditLine::slice(size_t from, size_t to) const {
  to = std::min(to, size());
  if (from >= to) return {};
  std::string out;
  out.reserve(to - from);
  if (from < gap_) out.append(buf_, from, std::min(to, gap_) - from);
  if (to > gap_) {
    const size_t a = std::max(from, gap_);
    out.append(buf_, a + (gapEnd_ - gap_), to - a);
  }
  return out;
}

void EditLine::setCursor(size_t at) {
  at = std::min(at, size());
  // Never inside a character: back to where it begins. A stray
  // continuation byte stands alone and may have the cursor before it.
  for (size_t lead = at, k = 0; k < 3 && lead > 0 && at < size(); ++k) {
    // With "é" (C3 A9) at byte 0, a cursor asked for at 1 steps back to C3, whose length 2 is more
    // than the 1 byte stepped, so it lands on 0.
    if ((byteAt(lead) & 0xC0) != 0x80) break;
    --lead;
    if ((byteAt(lead) & 0xC0) != 0x80) {
      const std::string s = slice(lead, lead + 4);
      if (utf8::decodeRune(s, 0).len > at - lead) at = lead;
      break;
    }
  }
  moveGap(at);
}

void EditLine::moveGap(size_t at) {
  if (at < gap_) {
    const size_t n = gap_ - at;
    // The runs may overlap, hence memmove. With the gap at 4 to 10 and `at` 1, bytes 1 to 3 go to
    // 7 to 9 and the gap becomes 1 to 7.
    std::memmove(buf_.data() + gapEnd_ - n, buf_.data() + at, n);
    gap_ = at;
    gapEnd_ -= n;
  } else if (at > gap_) {
    const size_t n = at - gap_;
    std::memmove(buf_.data() + gap_, buf_.data() + gapEnd_, n);
    gap_ = at;
    gapEnd_ += n;
  }
}

void EditLine::assign(std::string_view s) {
  buf_.assign(s);
  gap_ = gapEnd_ = buf_.size();
  flat_.clear();
  flatOk_ = false;
  changed(0);
}

void EditLine::makeGap(size_t n) {
  if (gapEnd_ - gap_ >= n) return;
  const size_t tail = buf_.size() - gapEnd_;
  // The new gap is at least as long as the text, so copying stays rare as the text grows: one byte
  // into 200 makes room for 200, not 65.
  const size_t room = std::max(n + gapMin, size());
  std::string grown;
  grown.reserve(gap_ + room + tail);
  grown.append(buf_, 0, gap_);
  grown.append(room, '\0');
  grown.append(buf_, gapEnd_, tail);
  buf_ = std::move(grown);
  gapEnd_ = gap_ + room;
}

void EditLine::insert(std::string_view t) {
  if (t.empty()) return;
  makeGap(t.size());
  std::memcpy(buf_.data() + gap_, t.data(), t.size());
  // Logged before gap_ advances, since the change begins where the insert does.
  changed(gap_);
  gap_ += t.size();
}

std::string EditLine::erase(size_t from, size_t to) {
  to = std::min(to, size());
  if (from >= to) return {};
  const size_t cur = cursor();
  // With the gap at `from`, the bytes removed are its right side.
  moveGap(from);
  std::string gone(buf_, gapEnd_, to - from);
  gapEnd_ += to - from;
  changed(from);
  // After erase(2, 5) a cursor at 7 goes to 4, one at 3 to 2, and one at 1 stays.
  moveGap(cur <= from ? cur : cur >= to ? cur - (to - from) : from);
  return gone;
}

size_t EditLine::prevCluster() const {
  return gap_ - utf8::lastClusterLen(before());
}

size_t EditLine::nextCluster() const {
  return gap_ + utf8::firstClusterLen(after());
}

size_t EditLine::prevWord() const {
  std::string_view s = before();
  while (spaceBefore(s)) s.remove_suffix(utf8::lastRune(s).len);
  while (!s.empty() && !spaceBefore(s)) s.remove_suffix(utf8::lastRune(s).len);
  // The view starts at byte 0, so what is left of it is the offset: from the end of "foo bar "
  // that is 4.
  return s.size();
}

size_t EditLine::nextWord() const {
  std::string_view s = after();
  while (spaceAt(s)) s.remove_prefix(utf8::decodeRune(s, 0).len);
  while (!s.empty() && !spaceAt(s)) s.remove_prefix(utf8::decodeRune(s, 0).len);
  return size() - s.size();
}

size_t EditLine::lineStart() const {
  const size_t nl = before().rfind('\n');
  return nl == std::string_view::npos ? 0 : nl + 1;
}

size_t EditLine::lineEnd() const {
  const size_t nl = after().find('\n');
  return nl == std::string_view::npos ? size() : gap_ + nl;
}
