// Outside text that quotes the key back shows only its masked form.
#include "state/redact.h"

#include <gtest/gtest.h>

#include "state/config.h"

namespace {

const std::string key = "vk-velmar-redactTEST_0123456789-WXYZ";
const std::string masked = "vk-velmar-\xe2\x80\xa6WXYZ";

class Redact : public ::testing::Test {
 protected:
  void SetUp() override { saved = apiKey; }
  void TearDown() override { apiKey = saved; }
  std::string saved;
};

TEST_F(Redact, EveryOccurrenceOfTheKeyIsMasked) {
  apiKey = key;
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no key", "nothing to hide", "nothing to hide"},
      {"empty", "", ""},
      {"alone", key, masked},
      {"inside", "bad key " + key + " here", "bad key " + masked + " here"},
      {"twice, touching", key + key, masked + masked},
      {"in JSON", R"({"auth":{"key":")" + key + R"("}})", R"({"auth":{"key":")" + masked + R"("}})"},
      {"a cut key is not the key", key.substr(0, key.size() - 1), key.substr(0, key.size() - 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(redactKey(c.in), c.want) << "case " << c.name;
}

TEST_F(Redact, NoKeyOrAShortOneChangesNothing) {
  for (const std::string k : {"", "vk", "a"}) {
    apiKey = k;
    EXPECT_EQ(redactKey("a vk b"), "a vk b") << "key '" << k << "'";
  }
}

}  // namespace
