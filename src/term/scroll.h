// Finding where a new frame is the old one moved up or down inside a band of
// rows, so the terminal can move that band itself (a scroll region) and only
// the rows that came into view are drawn.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace term {

struct Shift {
  int top = 0;     // first row of the band
  int bottom = 0;  // last row of the band
  int by = 0;      // rows the content moves: up when positive, down when negative
  bool operator==(const Shift&) const = default;
};

// The shift that saves the most bytes when going from the rows `before` to
// the rows `after` (compared as text), if any saves more than moving the band
// costs. Rows are weighed by their length in bytes.
std::optional<Shift> findShift(const std::vector<std::string_view>& before,
                               const std::vector<std::string_view>& after);

// `rows` as the terminal holds them once the band of `s` has moved: rows
// that move in from outside the band are empty.
template <class Row>
void applyShift(std::vector<Row>& rows, const Shift& s, const Row& blank) {
  if (s.by > 0) {
    for (int i = s.top; i <= s.bottom - s.by; ++i) rows[i] = std::move(rows[i + s.by]);
    for (int i = s.bottom - s.by + 1; i <= s.bottom; ++i) rows[i] = blank;
  } else {
    const int k = -s.by;
    for (int i = s.bottom; i >= s.top + k; --i) rows[i] = std::move(rows[i - k]);
    for (int i = s.top; i < s.top + k; ++i) rows[i] = blank;
  }
}

}  // namespace term
