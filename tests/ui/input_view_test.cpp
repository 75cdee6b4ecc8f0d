#include "ui/input_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/style.h"
#include "ui_test_util.h"

namespace {

// The search row at every width: one safe row that fits the box; the line
// of a multi-line text that holds the match, its start cut so the match
// stays in view; "no match" for a text found nowhere.
TEST(SearchText, ShowsTheMatchInViewAtEveryWidth) {
  const std::vector<std::string> sent = {
      "first line\n" + std::string(200, 'a') + " needle and the rest\nlast line",
  };
  HistorySearch search;
  search.start(EditLine("draft"));
  for (const char* k : {"ne", "edle"}) {
    tea::KeyMsg key;
    key.type = tea::keyRunes;
    key.runes = k;
    search.update(sent, key);
  }
  ASSERT_EQ(search.match, 0u);
  const int tick = 0;  // the cursor cell shown as a space
  for (int boxW = 40; boxW <= 120; ++boxW) {
    SCOPED_TRACE(boxW);
    const ui::InputText t = ui::searchText(search, sent, boxW, tick);
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(uitest::rowFault(t.rows[0], boxW - 4), "");
    const std::string plain = style::stripAnsi(t.rows[0]);
    EXPECT_EQ(plain.rfind("▌ (search) 'needle ': …a", 0), 0u) << plain;
    EXPECT_NE(plain.find("a needle"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("line"), std::string::npos) << plain;
  }
  tea::KeyMsg x;
  x.type = tea::keyRunes;
  x.runes = "x";
  search.update(sent, x);
  EXPECT_EQ(style::stripAnsi(ui::searchText(search, sent, 60, 0).rows[0]),
            "▌ (search) 'needlex ': no match");
}

}  // namespace
