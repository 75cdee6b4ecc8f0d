// The stand-in's script format, served over real HTTP to the real client.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace servicetest {
namespace {

using ::testing::ElementsAre;

using StandinScript = ServiceTest;

// Takes each entry through the parser, a server and the client, so a row fails if any of the three
// reads the format differently.
TEST_F(StandinScript, EntriesServeWhatTheyDescribe) {
  struct Case {
    const char* name;
    const char* entry;
    std::vector<std::string> want;
  };
  // The events are payloads written as JSON strings inside JSON, hence the doubled escapes. With
  // "finish":false the connection drops after the last event, and the client still closes the
  // reply with done:0.
  const Case cases[] = {
      {"events",
       R"({"events":["{\"choices\":[{\"delta\":{\"content\":\"e\"}}]}","[DONE]"]})",
       {"delta:e", "done:0"}},
      {"events, dropped",
       R"({"events":["{\"choices\":[{\"delta\":{\"content\":\"e\"}}]}"],"finish":false})",
       {"delta:e", "done:0"}},
      {"text with tokens",
       R"({"text":["a","b"],"tokens":9,"delay_ms":5})",
       {"delta:a", "delta:b", "done:9"}},
      {"status with a JSON body", R"({"status":400,"body":{"error":"nope"}})", {"error:nope"}},
      {"status with a text body",
       R"({"status":403,"body":"no","content_type":"text/plain"})",
       {"error:HTTP 403"}},
      {"raw",
       R"({"raw":"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"})",
       {"error:HTTP 404"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = standin::replyFromJson(nlohmann::json::parse(c.entry));
    ASSERT_TRUE(r.has_value());
    standin::Server s;
    setenv("VELMAR_BASE_URL", s.baseURL().c_str(), 1);
    s.push(*r);
    Collector got;
    // Declared after `got`, so it is destroyed first and the sink moves back while `got` still
    // exists.
    Redirect to(got);
    streamTurn(oneLine());
    EXPECT_EQ(describe(got.all()), c.want);
  }
}

// Every entry is valid JSON, since parse would throw otherwise; what is refused is the shape, such
// as an object naming no reply, a negative delay or a status of 42.
TEST(StandinScriptFormat, MalformedEntriesAreRefused) {
  const char* entries[] = {
      "[]",
      "{}",
      R"({"events":"x"})",
      R"({"events":[1]})",
      R"({"status":"200"})",
      R"({"status":42})",
      R"({"raw":5})",
      R"({"stall_ms":-1})",
      R"({"text":["a"],"for":"other"})",
      R"({"text":["a"],"delay_ms":-5})",
  };
  for (const char* e : entries) {
    SCOPED_TRACE(e);
    EXPECT_FALSE(standin::replyFromJson(nlohmann::json::parse(e)).has_value());
  }
}

// The title reply is queued first but the turn asks first. A plain queue would hand "Named" to the
// turn.
TEST_F(StandinScript, RepliesForTitlesAndTurnsAreKeptApart) {
  server.push(standin::chatReply("Named").forTitle());
  server.push(standin::textStream({"turn"}).forTurn());
  streamTurn(oneLine());
  EXPECT_THAT(posted(), ElementsAre("delta:turn", "done:0"));
  EXPECT_EQ(titleExchange("hello"), std::optional<std::string>("Named"));
}

TEST_F(StandinScript, DemoListsTheFolderThenAnswers) {
  server.setFallback(standin::demoReply);
  streamTurn(oneLine("what is here?"));
  std::string first;
  for (const auto& m : collector.all())
    if (auto* d = std::get_if<StreamDelta>(&m)) first += d->text;
  EXPECT_NE(first.find("```tool\n{\"tool\":\"list\",\"path\":\".\"}\n```"), std::string::npos)
      << first;

  // A separate collector keeps the second answer apart from the first turn's text, which is sent
  // back as the assistant's line together with a tool output. That history is what moves the demo
  // on to its final answer.
  Collector second;
  Redirect to(second);
  streamTurn({{"system", "S"},
                       {"user", "what is here?"},
                       {"assistant", first},
                       {"user", "Tool output:\n[list .]\na.txt"}});
  std::string answer;
  for (const auto& m : second.all())
    if (auto* d = std::get_if<StreamDelta>(&m)) answer += d->text;
  EXPECT_FALSE(answer.empty());
  // Without another tool block the demo conversation ends here instead of looping.
  EXPECT_EQ(answer.find("```tool"), std::string::npos);
  EXPECT_TRUE(titleExchange("what is here?").has_value());
}

}  // namespace
}  // namespace servicetest
