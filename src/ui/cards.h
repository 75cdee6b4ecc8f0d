// Collapsible transcript cards: tool runs, long code blocks, thinking.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "ui/markdown.h"

namespace ui {

// Card key → open; a missing key counts as closed.
using ExpandedMap = std::map<std::string, bool>;

inline constexpr std::string_view hintOpen = "▾ collapse";
// A write's or an edit's diff of at most this many lines is shown open.
inline constexpr int64_t diffOpenLines = 20;

// The card key of the tool entry at transcript index `i`.
std::string toolCardKey(int64_t i);
inline constexpr std::string_view hintClosed = "▸ tap / → expand";

// One header row, exactly `width` cells: " icon title" on the left, the
// hint and one space on the right.
std::string cardHeader(std::string_view icon, std::string_view title, std::string_view hint,
                       int width, bool selected);

// Outside text in a card shows runs of `apiKey` only as its mask.
std::vector<std::string> renderToolCard(const ChatMsg& entry, const std::string& key,
                                        bool selected, int width, const ExpandedMap& expanded,
                                        std::string_view apiKey = {});
std::vector<std::string> renderCodeCard(const Segment& seg, const std::string& key,
                                        bool selected, int width, const ExpandedMap& expanded,
                                        std::string_view apiKey = {});
std::vector<std::string> renderThink(std::string_view text, const std::string& key,
                                     bool selected, bool forceOpen, int width,
                                     const ExpandedMap& expanded, std::string_view apiKey = {});

// The thinking card in parts, for a block laid out piece by piece: the
// header row of a block of `lines` lines, and the body rows of some of its
// lines (whole lines: rows of "a\nb" are those of "a" and then of "b").
std::string thinkHeader(int64_t lines, bool selected, bool open, int width);
void thinkBodyRows(std::string_view text, int width, std::vector<std::string>& rows,
                   std::string_view apiKey = {});

inline std::vector<std::string> renderToolCard(const App& app, const ChatMsg& entry,
                                               const std::string& key, bool selected, int width) {
  return renderToolCard(entry, key, selected, width, app.expanded, app.apiKey);
}
inline std::vector<std::string> renderCodeCard(const App& app, const Segment& seg,
                                               const std::string& key, bool selected, int width) {
  return renderCodeCard(seg, key, selected, width, app.expanded, app.apiKey);
}
inline std::vector<std::string> renderThink(const App& app, std::string_view text,
                                            const std::string& key, bool selected,
                                            bool forceOpen, int width) {
  return renderThink(text, key, selected, forceOpen, width, app.expanded, app.apiKey);
}

}  // namespace ui
