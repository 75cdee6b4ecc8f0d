#include "core/history_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> sent = {
    "make test", "git status", "café au lait", "make build", "git commit -m fix", "ls",
};

tea::KeyMsg keyOf(const std::string& k) {
  tea::KeyMsg key;
  if (k == "ctrl+r" || k == "esc" || k == "enter" || k == "backspace" || k == "left" || k == " ") {
    key.type = k;
  } else {
    key.type = tea::keyRunes;
    key.runes = k;
  }
  return key;
}

// Keys pressed after ctrl+r on the input "draft" (cursor after "dr"): the
// text searched, the line shown, and how the last key left the search; once
// it ends, what the input holds.
TEST(HistorySearch, Keys) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string query;
    std::optional<std::string> shown;
    SearchStep step;
    std::string input;  // after the search ends
  };
  const std::vector<Case> cases = {
      {"typed text shows the newest match",
       {"ma", "ke"},
       "make",
       "make build",
       SearchStep::searching,
       ""},
      {"ctrl+r goes further back",
       {"make", "ctrl+r"},
       "make",
       "make test",
       SearchStep::searching,
       ""},
      {"ctrl+r stays on the oldest match",
       {"make", "ctrl+r", "ctrl+r"},
       "make",
       "make test",
       SearchStep::searching,
       ""},
      {"a longer text goes back from the line shown",
       {"git", " ", "s"},
       "git s",
       "git status",
       SearchStep::searching,
       ""},
      {"no match", {"zzz"}, "zzz", std::nullopt, SearchStep::searching, ""},
      {"an empty text matches nothing", {"ctrl+r"}, "", std::nullopt, SearchStep::searching, ""},
      {"backspace shortens the text and keeps a match that still holds",
       {"git", " ", "s", "backspace", "backspace"},
       "git",
       "git status",
       SearchStep::searching,
       ""},
      {"backspace after a text that failed finds the line matched before",
       {"make", "ctrl+r", "x", "backspace"},
       "make",
       "make test",
       SearchStep::searching,
       ""},
      {"ctrl+r after a text that failed keeps failing",
       {"make", "x", "ctrl+r"},
       "makex",
       std::nullopt,
       SearchStep::searching,
       ""},
      {"backspace takes a whole character",
       {"café", "backspace"},
       "caf",
       "café au lait",
       SearchStep::searching,
       ""},
      {"enter takes the match",
       {"stat", "enter"},
       "stat",
       "git status",
       SearchStep::take,
       "git status"},
      {"enter without a match gives the input back",
       {"zzz", "enter"},
       "zzz",
       std::nullopt,
       SearchStep::take,
       "draft"},
      {"esc restores the input",
       {"make", "ctrl+r", "esc"},
       "make",
       "make test",
       SearchStep::restore,
       "draft"},
      {"another key takes the match", {"ls", "left"}, "ls", "ls", SearchStep::take, "ls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditLine input("draft");
    input.setCursor(2);
    HistorySearch s;
    s.start(input);
    SearchStep step = SearchStep::searching;
    for (const std::string& k : c.keys) step = s.update(sent, keyOf(k));
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(s.query, c.query);
    std::optional<std::string> shown;
    if (s.match) shown = sent.at(*s.match);
    EXPECT_EQ(shown, c.shown);
    if (step == SearchStep::searching) continue;
    const bool givenBack = step == SearchStep::restore || !s.match;
    const EditLine after = s.finish(sent, step);
    EXPECT_EQ(after.str(), c.input);
    // The input given back keeps its cursor; a match taken has it at its end.
    EXPECT_EQ(after.cursor(), givenBack ? 2u : after.size());
    EXPECT_FALSE(s.active);
  }
}

TEST(HistorySearch, FindOlderLooksOnlyBeforeTheLineGiven) {
  EXPECT_EQ(findOlder(sent, "git", sent.size()), 4u);
  EXPECT_EQ(findOlder(sent, "git", 4), 1u);
  EXPECT_EQ(findOlder(sent, "git", 1), std::nullopt);
  EXPECT_EQ(findOlder(sent, "git", 100), 4u);  // past the end: from the newest
  EXPECT_EQ(findOlder({}, "git", 0), std::nullopt);
}

}  // namespace
