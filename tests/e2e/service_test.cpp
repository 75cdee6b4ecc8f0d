// What the user sees when the service fails: a refused key, a passing server
// error, a stream that breaks off and an error sent inside the stream. After
// each, the next line goes out as usual.
#include "e2e_harness.h"

namespace e2e {
namespace {

class ServiceFailures : public Session {};

TEST_F(ServiceFailures, EachShowsItsTextAndTheNextLineGoesOut) {
  service.push(standin::chatReply("Failure Tour").forTitle());
  startSignedIn(80, 40);

  // 401: the key page, at once and without a second attempt.
  service.push(standin::whole(401, R"({"error":"bad key"})").forTurn());
  send("first");
  ASSERT_TRUE(waitText("\xe2\x96\x8c error: not authorized \xe2\x80\x94 check your key at " + service.baseURL() + "/api"))
      << screenText();
  ASSERT_TRUE(waitGone("thinking")) << screenText();
  EXPECT_EQ(turnRequests().size(), 1u);

  // 500, then 200: the reply arrives after one retry, with no error shown.
  service.push(standin::whole(500, R"({"error":{"message":"overloaded"}})").forTurn());
  service.push(standin::textStream({"Second ", "time lucky."}, 9).forTurn());
  send("second");
  ASSERT_TRUE(waitText("\xe2\x96\x8c Second time lucky.")) << screenText();
  EXPECT_FALSE(screen->contains("overloaded"));
  EXPECT_EQ(turnRequests().size(), 3u);

  // A stream that drops before its end: what arrived stays, the turn ends.
  service.push(standin::eventStream({standin::sseEvent(standin::deltaPayload("Half a sen"))}, 0ms,
                                    /*finish=*/false)
                   .forTurn());
  send("third");
  ASSERT_TRUE(waitText("\xe2\x96\x8c Half a sen")) << screenText();
  ASSERT_TRUE(waitGone("thinking")) << screenText();

  // An error event in the middle of a stream: the text so far stays and the
  // error follows it.
  service.push(standin::eventStream({standin::sseEvent(standin::deltaPayload("Starting to")),
                                     standin::sseEvent(R"({"error":{"message":"model overloaded"}})"),
                                     standin::sseEvent(standin::deltaPayload(" never shown"))})
                   .forTurn());
  send("fourth");
  ASSERT_TRUE(waitText("\xe2\x96\x8c error: model overloaded")) << screenText();
  EXPECT_TRUE(screen->contains("\xe2\x96\x8c Starting to"));
  EXPECT_FALSE(screen->contains("never shown"));
  ASSERT_TRUE(waitGone("thinking")) << screenText();

  // The history that goes out next holds the replies that ended, not the
  // failed ones.
  service.push(standin::textStream({"Still here."}, 3).forTurn());
  send("fifth");
  ASSERT_TRUE(waitText("\xe2\x96\x8c Still here.")) << screenText();
  auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 6u);
  const nlohmann::json body = turns.back().json();
  std::vector<std::string> sent;
  for (auto& m : body["messages"]) sent.push_back(m["role"].get<std::string>() + ": " + m["content"].get<std::string>());
  ASSERT_GE(sent.size(), 1u);
  sent.erase(sent.begin());  // the system prompt
  EXPECT_EQ(sent, (std::vector<std::string>{"user: first", "user: second", "assistant: Second time lucky.",
                                            "user: third", "assistant: Half a sen", "user: fourth",
                                            "user: fifth"}));
  type(key::ctrlC);
  expectExitAndRestored();
}

}  // namespace
}  // namespace e2e
