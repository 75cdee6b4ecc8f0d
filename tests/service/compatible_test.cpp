// What compatible servers send beyond the built-in service: reasoning
// deltas, the prompt's token count, the refusal of a prompt too long, and
// the list of models with context sizes.

#include <gtest/gtest.h>

#include "fixture.h"
#include "service/events.h"

namespace servicetest {
namespace {

using standin::deltaPayload;
using standin::eventStream;
using standin::sseEvent;

// Builds the payload of one event with the text under a chosen member of the delta:
// reasoning("reasoning", "plan") gives {"choices":[{"delta":{"reasoning":"plan"}}]}. The brace
// depth matters, because nlohmann reads a list of pairs that start with a string as an object and
// other lists as arrays.
std::string reasoning(const std::string& field, const std::string& text) {
  return nlohmann::json{{"choices", {{{"delta", {{field, text}}}}}}}.dump();
}

class Compatible : public ServiceTest {
 protected:
  // The last message a turn over one line sends.
  Msg lastOfATurn() {
    Collector got;
    routeTo(&got);
    streamTurn(oneLine());
    // The sink must leave `got` before this method returns and destroys it.
    routeTo(&collector);
    const auto all = got.all();
    return all.empty() ? Msg(ErrMsg{"nothing was sent"}) : all.back();
  }
};

TEST_F(Compatible, ReasoningComesFirstBetweenThinkTags) {
  struct Case {
    const char* name;
    std::vector<std::string> payloads;
    std::string text;
    bool reasoned;
  };
  // The text is the whole reply as shown: "plan" and " more" join inside one pair of tags, which
  // closes before the first content, or at the end if none comes. Reasoning that arrives after
  // content is dropped and leaves `reasoned` false.
  const Case cases[] = {
      {"reasoning_content then content",
       {reasoning("reasoning_content", "plan"), reasoning("reasoning_content", " more"),
        deltaPayload("Answer.")},
       "<think>\nplan more\n</think>\n\nAnswer.", true},
      {"reasoning, as some servers name it",
       {reasoning("reasoning", "plan"), deltaPayload("Answer.")},
       "<think>\nplan\n</think>\n\nAnswer.", true},
      {"reasoning alone", {reasoning("reasoning_content", "only")}, "<think>\nonly\n</think>\n\n",
       true},
      {"reasoning after the reply is not the reply's thinking",
       {deltaPayload("Answer."), reasoning("reasoning_content", "late")}, "Answer.", false},
      {"no reasoning", {deltaPayload("Answer.")}, "Answer.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces;
    for (const auto& p : c.payloads) pieces.push_back(sseEvent(p));
    pieces.push_back(sseEvent("[DONE]"));
    server.push(eventStream(pieces));
    Collector got;
    routeTo(&got);
    streamTurn(oneLine());
    std::string text;
    std::optional<StreamDone> done;
    for (const Msg& m : got.all()) {
      if (auto* d = std::get_if<StreamDelta>(&m)) text += d->text;
      if (auto* e = std::get_if<StreamDone>(&m)) done = *e;
    }
    // Done before the ASSERT below, which returns from the test on failure and would leave the
    // sink pointing at a dead collector.
    routeTo(&collector);
    EXPECT_EQ(text, c.text);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->reasoned, c.reasoned);
    if (c.reasoned) {
      // 10 is the length of "</think>\n\n". With reasoning alone the tag ends the text, so both
      // sides are empty.
      EXPECT_EQ(service::afterReasoning(text), text.substr(text.find("</think>\n\n") + 10));
    }
  }
}

TEST_F(Compatible, ThePromptsTokensAreReported) {
  // The usage event has no choices, so it adds no text; its two counts travel with the final
  // message.
  server.push(eventStream({sseEvent(deltaPayload("hi")),
                           sseEvent(R"({"choices":[],"usage":{"prompt_tokens":41234,"completion_tokens":3}})"),
                           sseEvent("[DONE]")}));
  const Msg last = lastOfATurn();
  const auto* done = std::get_if<StreamDone>(&last);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->toks, 3);
  EXPECT_EQ(done->promptToks, 41234);
}

TEST_F(Compatible, APromptTooLongIsToldApart) {
  struct Case {
    int status;
    std::string body;
    bool full;
  };
  // A full context is told by the error's code or its wording, under 400 or 413. The last row
  // mentions tokens too, but it is a rate limit and must not count.
  const Case cases[] = {
      {400, R"({"error":{"message":"too long","code":"context_length_exceeded"}})", true},
      {400, R"({"error":"This model's maximum context length is 4096 tokens"})", true},
      {400, R"({"error":{"message":"prompt is too long: 300000 tokens"}})", true},
      {413, R"({"error":"Input is too long for the model"})", true},
      {400, R"({"error":"model not found"})", false},
      {429, R"({"error":"too many tokens per minute"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A 429 is tried three times and needs a reply for each attempt. The rows share one server, so
    // a reply left over would answer the next row.
    for (int i = 0; i < (c.status == 429 ? 3 : 1); ++i) server.push(standin::whole(c.status, c.body));
    const Msg last = lastOfATurn();
    const auto* err = std::get_if<ErrMsg>(&last);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->contextFull, c.full);
  }
}

TEST_F(Compatible, TheModelsListGivesContextSizes) {
  server.push(standin::whole(200, R"({"data":[{"id":"a","context_length":8192},{"id":"b","max_model_len":4096},{"id":"c","max_context_length":2048},{"id":"d"}]})").forModels());
  const service::ModelIds listed = service::listModels(settings());
  ASSERT_EQ(listed.error, "");
  EXPECT_EQ(listed.ids, (std::vector<std::string>{"a", "b", "c", "d"}));
  // Runs parallel to the ids: three spellings of the size are understood, and a model that gives
  // none gets 0.
  EXPECT_EQ(listed.contexts, (std::vector<int64_t>{8192, 4096, 2048, 0}));

  // Blanks are valid JSON white space, so size is what is tested: 2 << 20 is 2097152 blanks
  // against a limit of 1 << 20, 1048576 bytes.
  server.push(standin::whole(200, "{\"data\":[" + std::string(2 << 20, ' ') + "]}").forModels());
  EXPECT_NE(service::listModels(settings(), {}, 1 << 20).error, "") << "megabytes are refused";
}

}  // namespace
}  // namespace servicetest
