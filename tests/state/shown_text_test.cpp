// Outside text for one row, as a model's name from config.json or from the
// service's list of models is kept.
#include "state/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"plain", "gpt-4o mini", "gpt-4o mini"},
      {"escape sequence", "x\x1b[2Jy", "x^[[2Jy"},
      {"line feed and DEL", "a\nb\x7f", "a^Jb^?"},
      {"C1 control", "a\xc2\x9b" "31m", "a" + r + "31m"},
      {"invalid bytes, one mark each", "a\xff\xfe", "a" + r + r},
      {"bidi override", "\u202Eabc", r + "abc"},
      {"line separator", "a\u2028b", "a" + r + "b"},
      {"zero-width space and joiner", "a\u200Bb\u200Dc", "a" + r + "b" + r + "c"},
      {"soft hyphen", "a\u00ADb", "a" + r + "b"},
      {"wide and accented stay", "模型 é 👍", "模型 é 👍"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownText(c.in), c.want) << c.name;
}

}  // namespace
