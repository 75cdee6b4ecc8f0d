/*
 * Checks how model lists from two sources become catalogue entries. A configured list goes through
 * readModelList, which is all or nothing: one bad entry leaves no models and a text saying what is
 * wrong. A service's own list goes through serviceModels, which drops bad entries singly and keeps
 * the rest. The last tests cover the context size, both in the cached text and in a configured
 * entry.
 */
#include "state/model_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

TEST(ModelList, AValidListBecomesTheCatalogue) {
  const ModelList list = readModelList(json::parse(R"([
      {"id": "llama-3.1-8b-instruct", "name": "local-llama", "description": "on this machine"},
      {"id": "qwen2.5-coder", "name": null},
      {"id": "phi-4", "name": ""}])"));
  // An empty problem means success; the assertions stop the test before a missing entry is
  // indexed.
  ASSERT_EQ(list.problem, "");
  ASSERT_EQ(list.models.size(), 3u);
  EXPECT_EQ(list.models[0].request, "llama-3.1-8b-instruct");
  EXPECT_EQ(list.models[0].shown, "local-llama");
  EXPECT_EQ(list.models[0].desc, "on this machine");
  // Without a name the id is shown; without a description there is none.
  for (size_t i : {1u, 2u}) {
    // A null name and an empty one both count as no name.
    EXPECT_EQ(list.models[i].shown, list.models[i].request);
    EXPECT_EQ(list.models[i].desc, "");
  }
}

// Names and descriptions are shown on every screen: characters that turn
// text around (a right-to-left override making "exe.gpj" read "jpg.exe"),
// break a line (U+2028) or show as nothing (zero-width space, word joiner,
// byte order mark) become U+FFFD there, as in every other outside text; the
// id goes to the service unchanged.
TEST(ModelList, ShownTextsAreNeutralisedAndTheIdIsKept) {
  struct Case {
    const char* name;
    std::string in;
    std::string shown;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Each character gives one U+FFFD however many bytes it takes: U+202E is three bytes and becomes
  // one mark, while U+2069 next to U+200F becomes two.
  const Case cases[] = {
      {"right-to-left override", "safe\u202Egpj.exe", "safe" + r + "gpj.exe"},
      {"isolates and marks", "a\u2067b\u2069\u200Fc", "a" + r + "b" + r + r + "c"},
      {"line and paragraph separators", "one\u2028two\u2029", "one" + r + "two" + r},
      {"zero-width", "x\u200By\u2060z\uFEFF", "x" + r + "y" + r + "z" + r},
      {"plain text stays", "Qwen 2.5 · fast ✓", "Qwen 2.5 · fast ✓"},
  };
  for (const auto& c : cases) {
    // The "m-" prefix keeps this id different from the second entry's, which is the bare text; two
    // equal ids would have the list refused.
    const json entry = {{"id", "m-" + c.in}, {"name", c.in}, {"description", "about " + c.in}};
    const ModelList list = readModelList(json::array({entry, json{{"id", c.in}}}));
    ASSERT_EQ(list.problem, "") << c.name;
    EXPECT_EQ(list.models[0].shown, c.shown) << c.name;
    EXPECT_EQ(list.models[0].desc, "about " + c.shown) << c.name;
    EXPECT_EQ(list.models[0].request, "m-" + c.in) << c.name;
    // The second entry has no name, so its id is shown in cleaned form while the request keeps the
    // raw bytes.
    EXPECT_EQ(list.models[1].shown, c.shown) << c.name << ": the id as the name";
    EXPECT_EQ(list.models[1].request, c.in) << c.name;
  }
}

TEST(ModelList, AnythingWrongRefusesTheWholeListAndSaysWhat) {
  // One byte over the limit of 256, as the 65 entries below are one over 64.
  const std::string longId(257, 'a');
  json many = json::array();
  for (int i = 0; i < 65; ++i) many.push_back({{"id", "m" + std::to_string(i)}});
  // Messages count entries from 1. A missing id and an empty one get the same message, but a
  // number is reported as not being text. The bytes c2 9b are U+009B, a control character above
  // ASCII, so a check of the low range alone would miss it. In the last case the repeat is of the
  // first entry, not of the one just before.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::parse(R"({"id": "x"})"), "it is not a list"},
      {json::array(), "the list is empty"},
      {many, "more than 64 entries"},
      {json::parse(R"([{"id": "a"}, "b"])"), "entry 2 is not an object"},
      {json::parse(R"([{"name": "no id"}])"), "entry 1 has no \"id\""},
      {json::parse(R"([{"id": ""}])"), "entry 1 has no \"id\""},
      {json::parse(R"([{"id": 7}])"), "entry 1: \"id\" is not text"},
      {json::parse(R"([{"id": "a", "description": ["x"]}])"), "entry 1: \"description\" is not text"},
      {json::array({{{"id", "a\x1b[2J"}}}), "entry 1: \"id\" holds control characters"},
      {json::array({{{"id", "a"}, {"name", "b\xc2\x9b"}}}), "entry 1: \"name\" holds control characters"},
      {json::array({{{"id", longId}}}), "entry 1: \"id\" is longer than 256 bytes"},
      {json::parse(R"([{"id": "a"}, {"id": "b"}, {"id": "a"}])"), "entry 3 repeats an id"},
  };
  for (const auto& [value, problem] : cases) {
    // With its default handler dump throws on invalid UTF-8; replacing such bytes keeps the trace
    // from ending the test.
    SCOPED_TRACE(value.dump(-1, ' ', false, json::error_handler_t::replace));
    const ModelList list = readModelList(value);
    EXPECT_EQ(list.problem, problem);
    // Good entries ahead of the bad one are not handed out either.
    EXPECT_TRUE(list.models.empty());
  }
}

}  // namespace

namespace {

TEST(ServiceModels, TheServicesListIsCleanedAsConfigListsAre) {
  // Three of the eight survive. The empty id, the one with an escape character, the one of 257
  // bytes, the second "alpha" and the one ending in U+202E are dropped, each without harm to the
  // others.
  std::vector<ServiceModel> listed = {
      {"alpha", 8192}, {"", 0},         {"bad\x1b[2Jid", 0}, {std::string(257, 'x'), 0},
      {"alpha", 0},    {"velmar-x1", 5}, {"beta", 0}, {"gamma\xe2\x80\xae", 0},
  };
  const std::vector<ModelEntry> models = serviceModels(listed);
  ASSERT_EQ(models.size(), 3u);
  // The first of two equal ids wins, so the context is 8192 and not the later 0.
  EXPECT_EQ(models[0], (ModelEntry{"alpha", "alpha", "", 8192}));
  EXPECT_EQ(models[1], builtinModels()[0]) << "a built-in id keeps its catalogue entry";
  EXPECT_EQ(models[2].request, "beta");

  std::vector<ServiceModel> many;
  for (int i = 0; i < 100; ++i) many.push_back({"m" + std::to_string(i), 0});
  // A list that is too long is cut to 64 here, where readModelList refuses it.
  EXPECT_EQ(serviceModels(many).size(), 64u);
}

TEST(ServiceModels, TheCacheKeepsTheListAndItsContexts) {
  const std::vector<ModelEntry> models = {{"alpha", "alpha", "", 8192}, {"beta", "beta", "", 0}};
  // The comparison is of exact text: nlohmann::json sorts object keys by default, so "context"
  // comes before "id". A context of 0 is written out too.
  EXPECT_EQ(modelsCacheText(models), R"([{"context":8192,"id":"alpha"},{"context":0,"id":"beta"}])");
}

TEST(ServiceModels, AConfigEntryMayGiveItsContext) {
  const ModelList ok = readModelList(nlohmann::json::parse(R"([{"id":"a","context":32768}])"));
  ASSERT_EQ(ok.problem, "");
  EXPECT_EQ(ok.models[0].context, 32768);
  for (const char* bad : {R"([{"id":"a","context":-1}])", R"([{"id":"a","context":"big"}])"})
    EXPECT_NE(readModelList(nlohmann::json::parse(bad)).problem, "") << bad;
}

}  // namespace
