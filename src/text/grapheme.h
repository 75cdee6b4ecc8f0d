// Grapheme-cluster boundaries: where a cursor may stand, so that an emoji
// with joiners or a letter with combining marks moves and is deleted as one.
#pragma once

#include <cstddef>
#include <string_view>

namespace utf8 {

// The length of the cluster that begins `s` (0 for an empty `s`). An
// invalid byte is a cluster of its own; a line feed always stands alone.
size_t firstClusterLen(std::string_view s);

// The length of the cluster that ends `s` (0 for an empty `s`). Looks back
// a bounded way, so its cost does not grow with `s`.
size_t lastClusterLen(std::string_view s);

}  // namespace utf8
