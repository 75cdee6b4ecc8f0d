// JSON written by others (the service's replies, a hand-edited file) made
// acceptable to the strict parser without losing what it carries: the
// parser refuses a whole value for one bad byte or one number too large
// for a double, even in a member nobody reads.
#pragma once

#include <string>
#include <string_view>

namespace outsidejson {

// `text` with every number too large for a double replaced by null and
// every unpaired surrogate escape (\uD800 alone) by \uFFFD. Everything else,
// strings and their escapes included, is copied unchanged, so text that
// was acceptable stays byte for byte the same.
std::string tolerate(std::string_view text);

// Bytes from outside as the parser should see them: each invalid UTF-8 byte
// becomes U+FFFD, then `tolerate`.
std::string sanitize(std::string_view raw);

}  // namespace outsidejson
