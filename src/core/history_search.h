// ctrl+r: a search back through the lines sent before for the text typed
// since, shown in place of the input until enter takes the match or esc
// gives the input back as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edit_line.h"
#include "tea/msg.h"

// The newest of `lines` (oldest first) before index `before` that holds
// `query`; nothing when none does or the query is empty.
std::optional<size_t> findOlder(const std::vector<std::string>& lines, std::string_view query,
                                size_t before);

// What a key did to a search.
enum class SearchStep : uint8_t {
  searching,  // the search goes on
  take,       // the match (or the input as it was, without one) goes into the input
  restore,    // the input as it was goes back
};

struct HistorySearch {
  bool active = false;
  std::string query;
  std::optional<size_t> match;  // index of the line shown, in the lines searched
  // Just past the last line matched, where a changed text searches back
  // from: a text that fails and is shortened again finds that line anew.
  // Nothing before the first match: from the newest.
  std::optional<size_t> from;
  EditLine saved;  // the input when the search began

  // Begins a search from the input `input`, with no text yet.
  void start(const EditLine& input);
  // One key: typed text (and backspace) searches again from the line last
  // matched back, ctrl+r goes on to the next older match (staying on the oldest),
  // enter takes the match, esc restores. Any other key takes the match too,
  // and the caller then handles that key as usual.
  SearchStep update(const std::vector<std::string>& lines, const tea::KeyMsg& key);
  // The text the input holds once the search ends with `step`; the search
  // is over after it.
  EditLine finish(const std::vector<std::string>& lines, SearchStep step);
};
