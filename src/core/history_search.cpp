/*
 * start() keeps the input, each update() changes only the search's own state and says what the key
 * meant, and finish() turns the closing step into the input's new text. `match` goes empty when
 * the text is not found, while `from` survives that.
 */
#include "core/history_search.h"

#include <algorithm>
#include <utility>

#include "text/grapheme.h"

std::optional<size_t> findOlder(const std::vector<std::string>& lines, std::string_view query,
                                size_t before) {
  if (query.empty()) return std::nullopt;
  for (size_t i = std::min(before, lines.size()); i-- > 0;)
    if (lines[i].find(query) != std::string::npos) return i;
  return std::nullopt;
}

void HistorySearch::start(const EditLine& input) {
  active = true;
  query.clear();
  match.reset();
  from.reset();
  saved = input;
}

SearchStep HistorySearch::update(const std::vector<std::string>& lines, const tea::KeyMsg& key) {
  const std::string& t = key.type;
  if (t == "esc") return SearchStep::restore;
  if (t == "ctrl+r") {
    // The search stops short of the current match, so the same line is not found twice.
    if (const auto older = match ? findOlder(lines, query, *match) : std::nullopt) {
      match = older;
      from = *older + 1;
    }
    return SearchStep::searching;
  }
  if (t == "backspace" || t == " " || (t == tea::keyRunes && !key.alt)) {
    if (t == "backspace")
      query.resize(query.size() - utf8::lastClusterLen(query));
    else
      query += t == " " ? std::string_view(" ") : std::string_view(key.runes);
    // `from` is one past the last match, so that line is tried first: a match at 5 leaves 6, and
    // findOlder begins at 5.
    match = findOlder(lines, query, from.value_or(lines.size()));
    if (match) from = *match + 1;
    return SearchStep::searching;
  }
  return SearchStep::take;
}

EditLine HistorySearch::finish(const std::vector<std::string>& lines, SearchStep step) {
  active = false;
  EditLine out = step == SearchStep::take && match && *match < lines.size()
                     ? EditLine(lines[*match])
                     : std::exchange(saved, {});
  saved.clear();
  query.clear();
  match.reset();
  from.reset();
  return out;
}
