/*
 * Checks the two functions that prepare JSON from outside for nlohmann's strict parser. The first
 * test compares the text that tolerate returns, so whatever is kept must keep its spelling; the
 * second parses what sanitize returns, including input with invalid UTF-8.
 */
#include "state/outside_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

TEST(OutsideJson, Tolerate) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The value decides, not the exponent: 0.000001e312 is 1e306 and stays, as do 0e999, which is
  // zero, and 1e-999, which is merely tiny. Doubles end just below 1.8e308, so that number becomes
  // null. In a\"1e999 the escaped quote must not end the string, or the digits after it would be
  // taken for a number.
  const Case cases[] = {
      {"plain object unchanged", R"({"a":[1,-2.5e3,0,true,null],"b":"x"})",
       R"({"a":[1,-2.5e3,0,true,null],"b":"x"})"},
      {"number past a double", R"({"a":1e999,"b":2})", R"({"a":null,"b":2})"},
      {"negative past a double", R"([-1.5E+400])", "[null]"},
      {"very long integer", "[1" + std::string(400, '0') + "]", "[null]"},
      {"huge exponent", "[1e99999999999999999999]", "[null]"},
      {"just inside the range", "[1.7976931348623157e308]", "[1.7976931348623157e308]"},
      {"just past the range", "[1.8e308]", "[null]"},
      {"zeros before the digits count", "[0.000001e312]", "[0.000001e312]"},
      {"tiny numbers are kept", "[1e-999,0e999,-0.0e999]", "[1e-999,0e999,-0.0e999]"},
      {"long integer inside the range", "[123456789012345678901234567890]",
       "[123456789012345678901234567890]"},
      {"numbers inside strings untouched", R"(["1e999","a\"1e999"])", R"(["1e999","a\"1e999"])"},
      {"malformed number left to the parser", "[1e]", "[1e]"},
      {"paired surrogates kept", R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
      {"lone high surrogate", R"(["a\ud800b"])", R"(["a\uFFFDb"])"},
      {"lone low surrogate", R"(["\uDC00"])", R"(["\uFFFD"])"},
      {"high surrogate before a plain escape", R"(["\ud800\u0041"])", R"(["\uFFFD\u0041"])"},
      {"other escapes kept", R"(["\n\\\"\u00e9"])", R"(["\n\\\"\u00e9"])"},
      {"unterminated string", R"(["abc)", R"(["abc)"},
      {"backslash at the end", "[\"\\", "[\"\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outsidejson::tolerate(c.in), c.want);
  }
}

TEST(OutsideJson, SanitizedRepliesParse) {
  struct Case {
    const char* name;
    std::string raw;
    std::string content;
  };
  const Case cases[] = {
      {"invalid byte", "{\"c\":\"a\xff b\"}", "a\xef\xbf\xbd b"},
      {"cut character", "{\"c\":\"\xe2\x82\"}", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"out-of-range member", R"({"x":1e999,"c":"kept"})", "kept"},
      {"lone surrogate", R"({"c":"\udbff!"})", "\xef\xbf\xbd!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the cases themselves: input the parser already accepts would prove nothing about
    // sanitize.
    EXPECT_TRUE(nlohmann::json::parse(c.raw, nullptr, false).is_discarded()) << "strict parser refuses";
    auto j = nlohmann::json::parse(outsidejson::sanitize(c.raw), nullptr, false);
    // Indexing a discarded value by key would throw, so the test stops here first.
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["c"], c.content);
  }
}

}  // namespace
