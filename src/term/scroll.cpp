#include "term/scroll.h"

#include <algorithm>
#include <functional>

namespace term {

namespace {

// What the scroll region, the scroll and the reset of the region cost.
constexpr long moveCost = 16;

}  // namespace

std::optional<Shift> findShift(const std::vector<std::string_view>& before,
                               const std::vector<std::string_view>& after) {
  const int n = static_cast<int>(std::min(before.size(), after.size()));
  if (n < 2) return std::nullopt;
  std::vector<size_t> hb(static_cast<size_t>(n)), ha(static_cast<size_t>(n));
  std::vector<long> cost(static_cast<size_t>(n));
  std::vector<bool> same(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    hb[i] = std::hash<std::string_view>{}(before[i]);
    ha[i] = std::hash<std::string_view>{}(after[i]);
    cost[i] = static_cast<long>(after[i].size());
    same[i] = ha[i] == hb[i] && after[i] == before[i];
  }
  const auto matches = [&](int i, int j) { return ha[i] == hb[j] && after[i] == before[j]; };

  std::optional<Shift> best;
  long bestGain = moveCost;
  for (int by = -(n - 1); by <= n - 1; ++by) {
    if (by == 0) continue;
    const int k = by > 0 ? by : -by;
    // Runs of rows i of `after` that equal row i + by of `before`.
    for (int i = std::max(0, -by); i < std::min(n, n - by);) {
      if (!matches(i, i + by)) {
        ++i;
        continue;
      }
      const int s = i;
      long gain = 0;
      for (; i < std::min(n, n - by) && matches(i, i + by); ++i)
        if (!same[i]) gain += cost[i];
      const int e = i - 1;
      // The band takes in the rows the content moves over; the ones that
      // come into view are blank and must be drawn, even where they had not
      // changed.
      Shift sh = by > 0 ? Shift{s, e + k, by} : Shift{s - k, e, by};
      if (sh.top < 0 || sh.bottom >= n) continue;
      const int exposedFrom = by > 0 ? e + 1 : s - k;
      for (int x = exposedFrom; x < exposedFrom + k; ++x)
        if (same[x]) gain -= cost[x];
      if (gain > bestGain) {
        bestGain = gain;
        best = sh;
      }
    }
  }
  return best;
}

}  // namespace term
