// Light markdown: prose and short code segments as screen rows.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/reply_text.h"

namespace ui {

// Compiled once at start, read-only afterwards.
extern const RE2 numberedRe;
extern const RE2 linkRe;
extern const RE2 inlineCodeRe;
extern const RE2 langTagRe;

// Rows of a prose segment at `width` cells (at least 8), one string per
// screen row; runs of `apiKey` show only its mask.
std::vector<std::string> renderMarkdown(std::string_view text, int width,
                                        std::string_view apiKey = {});
// One row of prose with its inline markup rendered (code spans, links,
// emphasis, bold, strike-through), not wrapped.
std::string mdInline(std::string_view row);
// Rows of a short code segment: an optional "‹lang›" row, then the lines;
// runs of `apiKey` show only its mask.
std::vector<std::string> renderInlineCode(const Segment& seg, int width,
                                          std::string_view apiKey = {});

}  // namespace ui
