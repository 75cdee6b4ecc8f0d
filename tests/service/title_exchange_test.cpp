// The title exchange against the stand-in service over real HTTP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace servicetest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TitleExchange = ServiceTest;

// Scripts replies on a local HTTP server, calls titleExchange, then checks the request that went
// out, the optional title that came back and the waits recorded on the way. Replies are pushed
// before the call because the exchange has its result by the time it returns. A missing value
// means the exchange gave up, while an empty string still counts as an answer. The table and the
// refused-port test point VELMAR_BASE_URL elsewhere, so their requests bypass the fixture's own
// server.
TEST_F(TitleExchange, RequestHeadersAndBody) {
  chosen.effort = 3;  // the title request ignores the effort
  server.push(standin::chatReply("Fix The Build"));
  EXPECT_EQ(titleExchange("fix the build please"), std::optional<std::string>("Fix The Build"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/chat/completions");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(r.header("Authorization").value_or(""), std::string("Bearer ") + testKey);
  EXPECT_FALSE(r.header("Accept").has_value()) << "the title request carries no Accept";
  // Compared as text, not as parsed JSON, so member order, number format and the unescaped dash
  // are fixed too. Reordering the members in the request builder breaks this check.
  EXPECT_EQ(
      r.body,
      R"({"model":"velmar-x1","effort":"low","messages":[{"role":"system","content":)"
      R"("Summarize the user's request as a terse 2-5 word title in Title Case. Reply with ONLY )"
      R"(the title — no quotes, no punctuation, no explanation."},{"role":"user","content":)"
      R"("fix the build please"}],"max_tokens":24,"temperature":0.3,"stream":false})");
  EXPECT_THAT(collector.all(), IsEmpty()) << "the exchange posts nothing itself";
}

TEST_F(TitleExchange, UsesTheSelectedModel) {
  chosen.model = 1;
  server.push(standin::chatReply("T"));
  EXPECT_TRUE(titleExchange("x").has_value());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].json()["model"], "velmar-x0.5");
}

TEST_F(TitleExchange, RepliesTable) {
  struct Case {
    const char* name;
    // Served in order. Cases that give up end with a spare good reply where one more attempt would
    // succeed, so an extra try shows up as "Named".
    std::vector<standin::Reply> replies;
    std::optional<std::string> want;
    // One entry per failed attempt that may be retried, the last one included: two 500s give {300,
    // 300} although no third request follows.
    std::vector<int64_t> waits;
    size_t requests;
  };
  using standin::whole;
  const std::string ok = R"({"choices":[{"message":{"content":"Named"}}]})";
  const Case cases[] = {
      {"success", {whole(200, ok)}, "Named", {}, 1},
      {"first value only", {whole(200, ok + " trailing")}, "Named", {}, 1},
      {"empty content is still an answer",
       {whole(200, R"({"choices":[{"message":{"content":""}}]})")},
       "",
       {},
       1},
      {"401 gives up at once",
       {whole(401, R"({"error":"bad key"})"), whole(200, ok)},
       std::nullopt,
       {},
       1},
      {"400 gives up at once", {whole(400, ""), whole(200, ok)}, std::nullopt, {}, 1},
      {"429 then success", {whole(429, ""), whole(200, ok)}, "Named", {300}, 2},
      {"500 twice", {whole(500, ""), whole(500, ""), whole(200, ok)}, std::nullopt, {300, 300}, 2},
      {"dropped, then success", {standin::raw(""), whole(200, ok)}, "Named", {300}, 2},
      {"empty choices", {whole(200, R"({"choices":[]})")}, std::nullopt, {}, 1},
      {"not JSON", {whole(200, "hello", "text/plain")}, std::nullopt, {}, 1},
      {"content of the wrong type",
       {whole(200, R"({"choices":[{"message":{"content":1}}]})")},
       std::nullopt,
       {},
       1},
      {"choices not an array", {whole(200, R"({"choices":{}})")}, std::nullopt, {}, 1},
      {"invalid byte in the title",
       {whole(200, "{\"choices\":[{\"message\":{\"content\":\"Caf\xe9 Menu\"}}]}")},
       "Caf\xef\xbf\xbd Menu",
       {},
       1},
      {"number out of range in a member nobody reads",
       {whole(200, R"({"created":1e999,"choices":[{"message":{"content":"Named"}}]})")},
       "Named",
       {},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Server s;
    setenv("VELMAR_BASE_URL", s.baseURL().c_str(), 1);
    for (const auto& r : c.replies) s.push(r);
    {
      // The recorded waits outlive a case, so they are emptied under their mutex; otherwise the
      // 300 of one case would count in the next.
      std::lock_guard lock(waitMu);
      waits.clear();
    }
    EXPECT_EQ(titleExchange("name me"), c.want);
    EXPECT_EQ(recordedWaits(), c.waits);
    EXPECT_EQ(s.requests().size(), c.requests);
  }
  EXPECT_THAT(collector.all(), IsEmpty());
}

TEST_F(TitleExchange, TransportFailureTwiceGivesUp) {
  standin::RefusingPort refusing;
  ASSERT_TRUE(refusing.ok());
  setenv("VELMAR_BASE_URL", refusing.baseURL().c_str(), 1);
  EXPECT_FALSE(titleExchange("x").has_value());
  // A refused connection follows the same rule as a 500: two attempts, with a wait recorded after
  // each.
  EXPECT_THAT(recordedWaits(), ElementsAre(300, 300));
}

TEST_F(TitleExchange, InvalidUtf8IsSentAsReplacements) {
  server.push(standin::chatReply("T"));
  EXPECT_TRUE(titleExchange("ab\xE2\x82").has_value());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto j = reqs[0].json();
  ASSERT_FALSE(j.is_discarded());
  // The text ends in the first two bytes of a three-byte character. Each stray byte becomes its
  // own U+FFFD, so two bytes turn into six. Index 1 is the user message, after the system prompt.
  EXPECT_EQ(j["messages"][1]["content"], "ab\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace servicetest
