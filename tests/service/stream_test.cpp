// The turn request against the stand-in service over real HTTP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "core/requests.h"
#include "fixture.h"
#include "state/settings.h"

namespace servicetest {
namespace {

using standin::deltaPayload;
using standin::eventStream;
using standin::sseEvent;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The count is pasted in unquoted, so a case can put any JSON value on the wire: "57" gives a
// number, "\"57\"" a string and "null" a null.
std::string usagePayload(const std::string& toks) {
  return R"({"choices":[],"usage":{"completion_tokens":)" + toks + "}}";
}

using StreamTurn = ServiceTest;

TEST_F(StreamTurn, DeltasThenDoneWithoutUsage) {
  // The third delta is empty and posts no message, so four events give two fragments and the final
  // one.
  server.push(eventStream({sseEvent(deltaPayload("Hel")), sseEvent(deltaPayload("lo")),
                           sseEvent(deltaPayload("")), sseEvent("[DONE]")}));
  streamTurn(oneLine());
  EXPECT_THAT(posted(), ElementsAre("delta:Hel", "delta:lo", "done:0"));
  EXPECT_THAT(recordedWaits(), IsEmpty());
}

TEST_F(StreamTurn, RequestCarriesMethodPathAndHeaders) {
  server.push(standin::textStream({"ok"}));
  streamTurn(oneLine());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/chat/completions");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(r.header("Authorization").value_or(""), std::string("Bearer ") + testKey);
  EXPECT_EQ(r.header("Accept").value_or(""), "text/event-stream");
  // Compared byte for byte, so the order of the members and the absence of blanks are part of what
  // is checked. The default effort adds no message of its own.
  EXPECT_EQ(r.body,
            R"({"model":"velmar-x1","messages":[{"role":"system","content":"You are VELMAR."},)"
            R"({"role":"user","content":"hello"}],"stream":true})");
}

TEST_F(StreamTurn, UsageIsTruncatedAndTheLastOneCounts) {
  struct Case {
    const char* name;
    std::vector<std::string> usages;  // completion_tokens as written on the wire
    int64_t want;
  };
  // A fraction loses its decimals toward zero, 57.9 to 57 and -2.5 to -2. Of several counts the
  // last wins, not the largest: 99 then 3 gives 3. A value that is not a number leaves the count
  // as it was, here 0.
  const Case cases[] = {
      {"integer", {"57"}, 57},
      {"fraction truncated", {"57.9"}, 57},
      {"negative fraction toward zero", {"-2.5"}, -2},
      {"last one counts", {"10", "57"}, 57},
      {"later smaller one counts", {"99", "3"}, 3},
      {"not a number is ignored", {"\"57\""}, 0},
      {"null is ignored", {"null"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Server s;
    // settings() reads the base address for each request, so setting the variable is enough to
    // move the next turn to this row's server.
    setenv("VELMAR_BASE_URL", s.baseURL().c_str(), 1);
    std::vector<std::string> pieces{sseEvent(deltaPayload("x"))};
    for (const auto& u : c.usages) pieces.push_back(sseEvent(usagePayload(u)));
    pieces.push_back(sseEvent("[DONE]"));
    s.push(eventStream(pieces));
    Collector got;
    Redirect to(got);
    streamTurn(oneLine());
    EXPECT_THAT(describe(got.all()), ElementsAre("delta:x", "done:" + std::to_string(c.want)));
  }
}

// Fixes how the body of a stream is cut into lines and which lines count. The pieces go out
// without sseEvent's framing, so a row controls every blank and line end itself.
TEST_F(StreamTurn, EventLinesTable) {
  const std::string a = deltaPayload("A");
  const std::string b = deltaPayload("B");
  // Several rows put a valid event B after the one under test. Its delta shows that the odd line
  // was skipped and reading went on; its absence shows that reading had ended.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // raw body pieces
    // The messages in order, in describe()'s form.
    std::vector<std::string> want;
  };
  // Each data line is parsed alone, so a JSON text split over two data lines gives nothing, while
  // one line split across two pieces is put together again. In the row whose first choice is not
  // an object, substr(12) takes the opening {"choices":[ off the payload, which leaves "x" as the
  // first choice and A's choice as the second; A is not posted because the first choice alone is
  // read.
  const Case cases[] = {
      {"no space after data:", {"data:" + a + "\n\n", "data:[DONE]\n"}, {"delta:A", "done:0"}},
      {"line starting with a space is ignored",
       {" data: " + a + "\n", "data: " + b + "\n"},
       {"delta:B", "done:0"}},
      {"event: line is ignored",
       {"event: " + a + "\n", "event: message\ndata: " + b + "\n\n"},
       {"delta:B", "done:0"}},
      {"DATA: in capitals is ignored", {"DATA: " + a + "\n"}, {"done:0"}},
      {"comments and other fields ignored",
       {": ping\nid: 1\nretry: 5\n\ndata: " + a + "\n"},
       {"delta:A", "done:0"}},
      {"CRLF line ends", {"data: " + a + "\r\n\r\n", "data: [DONE]\r\n"}, {"delta:A", "done:0"}},
      {"event split across pieces",
       {"data: {\"choices\":[{\"del", "ta\":{\"content\":\"A\"}}]}\n"},
       {"delta:A", "done:0"}},
      {"several events in one piece",
       {"data: " + a + "\ndata: " + b + "\n"},
       {"delta:A", "delta:B", "done:0"}},
      {"lines are never joined",
       {"data: {\"choices\":\n", "data: [{\"delta\":{\"content\":\"A\"}}]}\n"},
       {"done:0"}},
      {"payload trimmed before [DONE]",
       {"data: " + a + "\n", "data: \t [DONE]  \n", "data: " + b + "\n"},
       {"delta:A", "done:0"}},
      {"nothing after [DONE]", {"data: [DONE]\n", "data: " + a + "\n"}, {"done:0"}},
      {"not JSON, not objects skipped",
       {"data: nope\n", "data: [1,2]\n", "data: 5\n", "data: \"s\"\n", "data:\n",
        "data: " + a + "\n"},
       {"delta:A", "done:0"}},
      {"end without [DONE]", {"data: " + a + "\n"}, {"delta:A", "done:0"}},
      {"last line without a line end", {"data: " + a}, {"delta:A", "done:0"}},
      {"empty choices posts nothing",
       {"data: {\"choices\":[]}\n", "data: " + b + "\n"},
       {"delta:B", "done:0"}},
      {"first choice not an object",
       {"data: {\"choices\":[\"x\"," + a.substr(12) + "\n", "data: " + b + "\n"},
       {"delta:B", "done:0"}},
      {"delta not an object", {"data: {\"choices\":[{\"delta\":\"A\"}]}\n"}, {"done:0"}},
      {"content not a string", {"data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n"}, {"done:0"}},
      {"choices not an array",
       {"data: {\"choices\":{\"delta\":{\"content\":\"A\"}}}\n"},
       {"done:0"}},
      {"usage and delta in one event",
       {"data: "
        "{\"choices\":[{\"delta\":{\"content\":\"A\"}}],\"usage\":{\"completion_tokens\":4}}\n"},
       {"delta:A", "done:4"}},
      {"error object with message ends the request",
       {"data: " + a + "\n",
        "data: {\"error\":{\"message\":\"boom\"},\"choices\":[{\"delta\":{\"content\":\"X\"}}]}\n",
        "data: " + b + "\n"},
       {"delta:A", "error:boom"}},
      {"error string ends the request",
       {"data: {\"error\":\"overloaded\"}\n", "data: " + b + "\n"},
       {"error:overloaded"}},
      {"error null: choices still read",
       {"data: {\"error\":null,\"choices\":[{\"delta\":{\"content\":\"X\"}}]}\n"},
       {"delta:X", "done:0"}},
      {"error without message: choices still read",
       {"data: {\"error\":{\"code\":7},\"choices\":[{\"delta\":{\"content\":\"X\"}}]}\n"},
       {"delta:X", "done:0"}},
      {"error with empty message is ignored",
       {"data: {\"error\":{\"message\":\"\"}}\n", "data: " + b + "\n"},
       {"delta:B", "done:0"}},
      {"error that is a number is ignored",
       {"data: {\"error\":42}\n", "data: " + b + "\n"},
       {"delta:B", "done:0"}},
      {"empty body", {}, {"done:0"}},
      {"invalid byte in the text becomes U+FFFD",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xff b\"}}]}\n"},
       {"delta:a\xef\xbf\xbd b", "done:0"}},
      {"invalid byte in a member nobody reads",
       {"data: {\"id\":\"\xc3\",\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\n"},
       {"delta:A", "done:0"}},
      {"number out of range in a member nobody reads",
       {"data: {\"created\":1e999,\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\n"},
       {"delta:A", "done:0"}},
      {"unpaired surrogate escape becomes U+FFFD",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"x\\ud800y\"}}]}\n"},
       {"delta:x\xef\xbf\xbdy", "done:0"}},
      {"invalid byte in an error event",
       {"data: {\"error\":{\"message\":\"bad\xfe\"}}\n"},
       {"error:bad\xef\xbf\xbd"}},
  };
  // The last rows need a lenient parse: nlohmann's ordinary one rejects an invalid byte, an
  // unpaired surrogate and a number such as 1e999 that overflows a double, and the text beside
  // them would be lost. In "a\xff b" the blank also ends the hex escape, which would otherwise
  // take in the b.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Server s;
    setenv("VELMAR_BASE_URL", s.baseURL().c_str(), 1);
    s.push(eventStream(c.pieces));
    Collector got;
    Redirect to(got);
    streamTurn(oneLine());
    EXPECT_EQ(describe(got.all()), c.want);
    // An error inside a stream is final too: the request is not sent again.
    EXPECT_EQ(s.requests().size(), 1u);
  }
}

TEST_F(StreamTurn, EventStreamContentTypeIsMatchedWithoutCase) {
  // The content type decides how the body is read. Taken as a whole reply, this one would not
  // parse as JSON and would end in an error.
  server.push(standin::whole(200, "data: " + deltaPayload("A") + "\n\ndata: [DONE]\n",
                             "Text/Event-Stream; charset=utf-8"));
  streamTurn(oneLine());
  EXPECT_THAT(posted(), ElementsAre("delta:A", "done:0"));
}

// A 200 whose content type is not an event stream is read as one JSON document. Its content
// becomes a single delta followed by the final message.
TEST_F(StreamTurn, WholeReplyTable) {
  struct Case {
    const char* name;
    std::string body;
    // Empty stands for a reply without the header, which is read as JSON as well.
    std::string contentType;
    std::vector<std::string> want;
  };
  // The one text for a reply that parses badly, has members of the wrong type or holds no content.
  const std::string cannot = "error:the API sent a reply this build cannot read";
  // Types are held more strictly here than in a stream: a count of 1.5 or a second choice that is
  // a number spoils the whole reply. An error with a text wins over choices in the same body,
  // while a null error is passed over. The row with \xe9 is an ordinary literal because a raw one
  // would not turn the escape into a byte.
  const Case cases[] = {
      {"content without usage",
       R"({"choices":[{"message":{"content":"Hi there"}}]})",
       "application/json",
       {"delta:Hi there", "done:0"}},
      {"content with usage",
       R"({"choices":[{"message":{"content":"Hi"}}],"usage":{"completion_tokens":12}})",
       "application/json",
       {"delta:Hi", "done:12"}},
      {"no content type header",
       R"({"choices":[{"message":{"content":"Hi"}}]})",
       "",
       {"delta:Hi", "done:0"}},
      {"empty content",
       R"({"choices":[{"message":{"content":""}}]})",
       "application/json",
       {cannot}},
      {"no choices", R"({"choices":[]})", "application/json", {cannot}},
      {"empty object", "{}", "application/json", {cannot}},
      {"not JSON", "<html>oops</html>", "text/html", {cannot}},
      {"trailing garbage",
       R"({"choices":[{"message":{"content":"Hi"}}]} x)",
       "application/json",
       {cannot}},
      {"content of the wrong type",
       R"({"choices":[{"message":{"content":5}}]})",
       "application/json",
       {cannot}},
      {"usage of the wrong type",
       R"({"choices":[{"message":{"content":"Hi"}}],"usage":{"completion_tokens":1.5}})",
       "application/json",
       {cannot}},
      {"second choice of the wrong type",
       R"({"choices":[{"message":{"content":"Hi"}},7]})",
       "application/json",
       {cannot}},
      {"error string",
       R"({"error":"quota exceeded"})",
       "application/json",
       {"error:quota exceeded"}},
      {"error object",
       R"({"error":{"message":"bad model"},"choices":[{"message":{"content":"Hi"}}]})",
       "application/json",
       {"error:bad model"}},
      {"error null with content",
       R"({"error":null,"choices":[{"message":{"content":"Hi"}}]})",
       "application/json",
       {"delta:Hi", "done:0"}},
      {"invalid byte in the content",
       "{\"choices\":[{\"message\":{\"content\":\"caf\xe9\"}}]}",
       "application/json",
       {"delta:caf\xef\xbf\xbd", "done:0"}},
      {"number out of range in a member nobody reads",
       R"({"created":-2e400,"choices":[{"message":{"content":"Hi"}}],"usage":{"completion_tokens":3}})",
       "application/json",
       {"delta:Hi", "done:3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Server s;
    setenv("VELMAR_BASE_URL", s.baseURL().c_str(), 1);
    s.push(standin::whole(200, c.body, c.contentType));
    Collector got;
    Redirect to(got);
    streamTurn(oneLine());
    EXPECT_EQ(describe(got.all()), c.want);
  }
}

TEST_F(StreamTurn, WholeReplyOverTheLimitCannotBeRead) {
  // 8388608 bytes is 8 MiB for the content alone. The JSON around it adds 40 bytes, so the body is
  // 8388648 bytes long. The reply is refused as a whole; no part of the content is shown.
  std::string content(8388608, 'a');
  server.push(standin::whole(200, R"({"choices":[{"message":{"content":")" + content + "\"}}]}"));
  streamTurn(oneLine());
  EXPECT_THAT(posted(), ElementsAre("error:the API sent a reply this build cannot read"));
}

// Ties the status of each attempt to what follows it: a final error, another attempt after a wait,
// or the stream of a later success.
TEST_F(StreamTurn, StatusRepliesTable) {
  struct Case {
    const char* name;
    // Served one for each attempt, in order.
    std::vector<standin::Reply> replies;
    std::vector<std::string> want;
    // The waits asked for, in milliseconds, as the fixture's hook records them without sleeping.
    std::vector<int64_t> waits;
    // Shows whether the client tried again; a connection dropped before its status line counts as
    // a request.
    size_t requests;
  };
  auto err = [](int status, std::string body) { return standin::whole(status, std::move(body)); };
  // 429, 5xx and a connection dropped before the status line are tried again, up to three
  // attempts, with waits of 350 ms times the number of the attempt. The third failure is waited
  // for as well, so three attempts give 350, 700 and 1050. Other statuses, 201 included, end at
  // once. The text comes from the last reply, or is "HTTP" and the status when the body gives
  // none.
  const Case cases[] = {
      {"400 with a string error",
       {err(400, R"({"error":"model not found"})")},
       {"error:model not found"},
       {},
       1},
      {"400 with an empty body", {err(400, "")}, {"error:HTTP 400"}, {}, 1},
      {"400 with an error object",
       {err(400, R"({"error":{"message":"too long","type":"x"}})")},
       {"error:too long"},
       {},
       1},
      {"403 with a non-JSON body",
       {standin::whole(403, "forbidden", "text/plain")},
       {"error:HTTP 403"},
       {},
       1},
      {"404 with an object without message",
       {err(404, R"({"error":{"code":404}})")},
       {"error:HTTP 404"},
       {},
       1},
      {"201 is not success", {err(201, R"({"choices":[]})")}, {"error:HTTP 201"}, {}, 1},
      {"429 three times",
       {err(429, R"({"error":"slow down"})"), err(429, R"({"error":"slow down"})"),
        err(429, R"({"error":"slow down 3"})")},
       {"error:slow down 3"},
       {350, 700, 1050},
       3},
      {"500 then 200",
       {err(500, ""), standin::textStream({"Hi"}, 3)},
       {"delta:Hi", "done:3"},
       {350},
       2},
      {"502 and 503 then 400",
       {err(502, ""), err(503, R"({"error":"busy"})"), err(400, R"({"error":"bad"})")},
       {"error:bad"},
       {350, 700},
       3},
      {"599 is retried",
       {err(599, ""), err(599, ""), err(599, "")},
       {"error:HTTP 599"},
       {350, 700, 1050},
       3},
      {"error body over 8192 bytes is not read",
       {err(400, R"({"error":"x","pad":")" + std::string(9000, 'p') + "\"}")},
       {"error:HTTP 400"},
       {},
       1},
      {"dropped before the status line, then a stream",
       {standin::raw(""), standin::textStream({"Hi"})},
       {"delta:Hi", "done:0"},
       {350},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Server s;
    setenv("VELMAR_BASE_URL", s.baseURL().c_str(), 1);
    for (const auto& r : c.replies) s.push(r);
    Collector got;
    Redirect to(got);
    {
      // The record belongs to the fixture and would carry over from the row before. The lock is
      // the one the wait hook takes when it adds to it.
      std::lock_guard lock(waitMu);
      waits.clear();
    }
    streamTurn(oneLine());
    EXPECT_EQ(describe(got.all()), c.want);
    EXPECT_EQ(recordedWaits(), c.waits);
    EXPECT_EQ(s.requests().size(), c.requests);
  }
}

TEST_F(StreamTurn, UnauthorizedPointsAtTheKeyPageWithoutRetry) {
  server.push(standin::whole(401, R"({"error":"invalid key"})"));
  // Bait: a second attempt would find this reply and post its text.
  server.push(standin::textStream({"never"}));
  streamTurn(oneLine());
  EXPECT_THAT(posted(),
              ElementsAre("error:not authorized — check your key at " + server.baseURL() + "/api"));
  EXPECT_EQ(keyPageURL(), server.baseURL() + "/api");
  EXPECT_THAT(recordedWaits(), IsEmpty());
  EXPECT_EQ(server.requests().size(), 1u);
}

// With no reply at all the client keeps to the same three attempts and waits as for a 429, then
// posts one error.
TEST_F(StreamTurn, TransportFailureOnEveryAttempt) {
  standin::RefusingPort refusing;
  ASSERT_TRUE(refusing.ok());
  setenv("VELMAR_BASE_URL", refusing.baseURL().c_str(), 1);
  streamTurn(oneLine());
  auto got = posted();
  ASSERT_EQ(got.size(), 1u);
  // rfind with position 0 looks at the start alone, so this is a prefix test.
  EXPECT_EQ(got[0].rfind("error:", 0), 0u);
  EXPECT_GT(got[0].size(), std::string("error:").size()) << "the transport's own description";
  EXPECT_THAT(recordedWaits(), ElementsAre(350, 700, 1050));
}

TEST_F(StreamTurn, DroppedConnectionMidStreamEndsWithWhatWasCounted) {
  // The count arrives before the last fragment and the connection then drops. Both fragments and
  // the count of 5 are kept and the turn ends as done, not as an error; another attempt would send
  // the text already shown a second time.
  server.push(eventStream(
      {sseEvent(deltaPayload("par")), sseEvent(usagePayload("5")), sseEvent(deltaPayload("tial"))},
      milliseconds{0}, /*finish=*/false));
  streamTurn(oneLine());
  EXPECT_THAT(posted(), ElementsAre("delta:par", "delta:tial", "done:5"));
  EXPECT_EQ(server.requests().size(), 1u) << "a broken stream is not retried";
}

TEST_F(StreamTurn, OverlongStatusCodeEndsInOneMessage) {
  // Reading every digit of this code would overflow; the reply must still end
  // in exactly one final message, whatever the transport makes of it.
  for (int i = 0; i < 3; ++i)
    server.push(standin::raw(
        "HTTP/1.1 2000000000000000000000 OK\r\nContent-Type: text/event-stream\r\n"
        "Connection: close\r\n\r\ndata: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"));
  // Three replies are queued so that a client that takes this status for a failure finds one on
  // each attempt.
  streamTurn(oneLine());
  auto got = posted();
  ASSERT_FALSE(got.empty());
  const std::string& last = got.back();
  // Either ending is accepted, since reading the code is left to the transport. What matters is
  // that the last message is a final one.
  EXPECT_TRUE(last.rfind("error:", 0) == 0 || last.rfind("done:", 0) == 0) << last;
}

// "data: " + payload + "\n" of exactly `total` bytes, carrying a delta of
// x's; `content` receives the delta's length.
std::string dataLineOfSize(size_t total, size_t& content) {
  std::string head = R"(data: {"choices":[{"delta":{"content":")";
  std::string tail = "\"}}]}\n";
  // The head is 39 bytes and the tail 6, line end included, so a total of 1048576 leaves 1048531
  // x's. A total below 45 would wrap around, as size_t has no negative values.
  content = total - head.size() - tail.size();
  return head + std::string(content, 'x') + tail;
}

TEST_F(StreamTurn, LineLimitIsOneMebibyteWithItsLineEnd) {
  struct Case {
    const char* name;
    size_t size;
    bool read;
  };
  // 1048576 is 1024 * 1024 and includes the line end.
  const Case cases[] = {{"exactly at the limit", 1048576, true}, {"one byte over", 1048577, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Server s;
    setenv("VELMAR_BASE_URL", s.baseURL().c_str(), 1);
    size_t content = 0;
    std::string line = dataLineOfSize(c.size, content);
    // Sent in pieces so the line grows across reads.
    std::vector<std::string> pieces{sseEvent(deltaPayload("A"))};
    // 100000 bytes at a time gives eleven pieces, the last of 48576 or 48577 bytes; substr stops
    // at the end of the line by itself.
    for (size_t at = 0; at < line.size(); at += 100000) pieces.push_back(line.substr(at, 100000));
    pieces.push_back(sseEvent(deltaPayload("B")));
    s.push(eventStream(pieces));
    Collector got;
    Redirect to(got);
    streamTurn(oneLine());
    auto d = describe(got.all());
    if (c.read) {
      // An ASSERT, because the lines below index the four entries.
      ASSERT_EQ(d.size(), 4u);
      EXPECT_EQ(d[0], "delta:A");
      EXPECT_EQ(d[1], "delta:" + std::string(content, 'x'));
      EXPECT_EQ(d[2], "delta:B");
      EXPECT_EQ(d[3], "done:0");
    } else {
      // B is missing as well: a line over the limit ends the reading, it is not skipped. What came
      // before stays and the turn still ends as done.
      EXPECT_THAT(d, ElementsAre("delta:A", "done:0"));
    }
  }
}

// The client, not the stand-in, ends a silent reply: the stand-in holds the
// connection until the test ends, so a hang-up is the idle limit at work. It
// comes no sooner than the limit after the request began, and before the
// seven seconds an averaged low-speed check takes for a one-second limit (the
// three seconds between are slack for a loaded machine, not a window).
void expectHungUpAfterIdle(const standin::Server& s, std::chrono::steady_clock::time_point began,
                           milliseconds idle) {
  auto hungUp = s.waitHangUp(milliseconds{10000});
  // A failed ASSERT returns from this helper, not from the test that called it, and works only in
  // a function returning void.
  ASSERT_TRUE(hungUp.has_value()) << "the client never hung up";
  auto after = std::chrono::duration_cast<milliseconds>(*hungUp - began);
  // For a limit of one second the hang-up must come from 1000 ms up to, but not including, 4000 ms
  // after the start.
  EXPECT_GE(after, idle);
  EXPECT_LT(after, idle + milliseconds{3000});
}

// A streamed reply holds at most 16 MiB of text: reading stops there, at a
// whole character, and the reply ends with a note that it was cut.
TEST_F(StreamTurn, AReplyPastSixteenMebibytesIsCutWithANote) {
  // 1000 bytes each, a euro sign across byte 216, where the limit falls in
  // fragment 16777.
  std::string fragment = std::string(215, 'a') + "\xe2\x82\xac" + std::string(781, 'b') + "\n";
  // 215 + 3 + 781 + 1 = 1000. The arithmetic below rests on this size.
  ASSERT_EQ(fragment.size(), 1000u);
  std::vector<std::string> pieces;
  // 20000 fragments are 20000000 bytes, well past the limit of 16777216, so the stream cannot end
  // by itself before the cut.
  for (int i = 0; i < 20000; ++i) pieces.push_back(sseEvent(deltaPayload(fragment)));
  server.push(eventStream(pieces));
  streamTurn(oneLine());
  const auto msgs = collector.all();
  ASSERT_FALSE(msgs.empty());
  ASSERT_TRUE(std::holds_alternative<StreamDone>(msgs.back()));
  EXPECT_TRUE(std::get<StreamDone>(msgs.back()).cut);
  std::string text;
  // The fragments are joined because they may reach the collector gathered into larger messages.
  for (const auto& m : msgs)
    if (auto* d = std::get_if<StreamDelta>(&m)) text += d->text;
  const std::string note = "\n\n_(the reply went past 16 MiB and was cut here)_";
  // 16777216 is 16777 * 1000 + 216, which falls after the first byte of the euro sign. The text is
  // cut back before that character, to 215 bytes of the last fragment, one byte short of the
  // limit. An ASSERT, since the checks below take the text apart at these offsets.
  ASSERT_EQ(text.size(), 16777u * 1000 + 215 + note.size());
  EXPECT_EQ(text.substr(text.size() - note.size()), note);
  EXPECT_EQ(text.substr(16777u * 1000, 215), std::string(215, 'a'));
  // Counted from zero, 16776 is the last fragment that arrived whole, so nothing was lost or moved
  // ahead of the cut.
  EXPECT_EQ(text.substr(16776u * 1000, 1000), fragment);
}

// While the screen holds a fragment's receipt, later fragments are gathered
// into one message; their order and bytes are kept.
TEST_F(StreamTurn, FragmentsWaitingForTheScreenAreSentTogether) {
  server.push(eventStream({sseEvent(deltaPayload("one ")), sseEvent(deltaPayload("two ")),
                           sseEvent(deltaPayload("three")), sseEvent(usagePayload("3"))}));
  // Keeping the receipts makes the first fragment look as if it were still on its way to the
  // screen. "two " and "three" are therefore gathered, and go out together before the final
  // message.
  Collector held(/*keepReceipts=*/true);
  Redirect to(held);
  streamTurn(oneLine());
  EXPECT_THAT(describe(held.all()), ElementsAre("delta:one ", "delta:two three", "done:3"));
}

TEST_F(StreamTurn, StallWhileStreamingEndsTheReading) {
  // The second value is the idle limit. It must be set before the turn starts, because settings()
  // copies the limits into the request.
  limits = {std::chrono::seconds(30), std::chrono::seconds(1)};
  auto r = eventStream({sseEvent(deltaPayload("A")), sseEvent(usagePayload("2"))}, milliseconds{0},
                       /*finish=*/false);
  // Without an end of the body and with the connection held, silence is all the client has to go
  // by.
  r.holdOpen = standin::untilStopped;
  server.push(r);
  auto began = std::chrono::steady_clock::now();
  streamTurn(oneLine());
  // Silence after the first fragment ends the turn like a dropped connection, with the text and
  // the count so far and no error.
  EXPECT_THAT(posted(), ElementsAre("delta:A", "done:2"));
  expectHungUpAfterIdle(server, began, limits.idle);
}

TEST_F(StreamTurn, StallBeforeTheStatusLineIsRetried) {
  limits = {std::chrono::seconds(30), std::chrono::seconds(1)};
  // Nothing has been shown when this attempt falls silent, so unlike a stall in mid-stream it can
  // be tried again.
  server.push(standin::stall(standin::untilStopped));
  server.push(standin::textStream({"Hi"}));
  auto began = std::chrono::steady_clock::now();
  streamTurn(oneLine());
  EXPECT_THAT(posted(), ElementsAre("delta:Hi", "done:0"));
  EXPECT_THAT(recordedWaits(), ElementsAre(350));
  expectHungUpAfterIdle(server, began, limits.idle);
}

TEST_F(StreamTurn, SilentRepliesEndWithTheIdleText) {
  limits = {std::chrono::seconds(30), milliseconds{300}};
  // The text names the limit in force, here the 300 ms set above.
  const std::string text = "error:the service sent nothing for 300 ms; gave up waiting";
  // The same number in seconds must read "300 s", so the unit is not lost when the limit is
  // written out.
  EXPECT_EQ(service::idleError(std::chrono::seconds(300)),
            "the service sent nothing for 300 s; gave up waiting");
  {
    SCOPED_TRACE("no status line on every attempt");
    // One stall for each of the three attempts; the idle text is posted once, after the last.
    for (int i = 0; i < 3; ++i) server.push(standin::stall(standin::untilStopped));
    streamTurn(oneLine());
    EXPECT_THAT(posted(), ElementsAre(text));
  }
  {
    SCOPED_TRACE("a whole reply cut off by silence");
    standin::Server s;
    setenv("VELMAR_BASE_URL", s.baseURL().c_str(), 1);
    // The header promises 100 bytes and 5 arrive, so the client goes on waiting for the rest. A
    // whole reply cut short has no text worth keeping and ends in the error, where a stream would
    // end as done.
    auto r = standin::raw(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"cho");
    r.holdOpen = standin::untilStopped;
    s.push(r);
    Collector got;
    Redirect to(got);
    streamTurn(oneLine());
    EXPECT_THAT(describe(got.all()), ElementsAre(text));
  }
}

TEST_F(StreamTurn, RealWaitsBetweenAttempts) {
  // An empty function in place of the recorder leaves the client to its own waits, so this test
  // really sleeps.
  wait = {};
  for (int i = 0; i < 3; ++i) server.push(standin::whole(429, ""));
  auto start = std::chrono::steady_clock::now();
  streamTurn(oneLine());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(posted(), ElementsAre("error:HTTP 429"));
  // At least 2100 ms, the wait after the last attempt included. There is no upper bound, since a
  // loaded machine may take longer.
  EXPECT_GE(took, milliseconds{350 + 700 + 1050});
}

// ---- wire form ------------------------------------------------------------

TEST_F(StreamTurn, EffortNoteGoesOnTheWireOnlyForHighAndMax) {
  const std::string note = "Think step by step and be thorough. Use tools to verify each step.";
  struct Case {
    int64_t effort;
    bool extra;
  };
  // The effort is an index into `efforts`; 2 and 3 bring the note.
  const Case cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(efforts[static_cast<size_t>(c.effort)].name));
    std::vector<HistRec> history{{"system", "PROMPT"}, {"user", "hi"}, {"assistant", "yo"}};
    const auto before = history;
    std::string body = service::turnBody(history, "velmar-x1", effortNameAt(c.effort));
    EXPECT_EQ(history, before) << "the history itself never holds the note";
    std::string msgs = R"([{"role":"system","content":"PROMPT"},{"role":"user","content":"hi"},)"
                       R"({"role":"assistant","content":"yo"}])";
    // The note is a system message of its own ahead of the prompt. substr(1) drops the list's
    // opening bracket, which the new beginning supplies.
    if (c.extra) msgs = R"([{"role":"system","content":")" + note + "\"}," + msgs.substr(1);
    EXPECT_EQ(body, R"({"model":"velmar-x1","messages":)" + msgs + R"(,"stream":true})");
  }
}

TEST_F(StreamTurn, MaxEffortOverTheWire) {
  // The model is an index into the fixture's list too: 1 selects velmar-x0.5, while the default
  // choice sends velmar-x1.
  chosen = Choice{.model = 1, .effort = 3};
  server.push(standin::textStream({"ok"}));
  streamTurn(oneLine());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto j = reqs[0].json();
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["model"], "velmar-x0.5");
  // The note, the prompt and the user's line, in that order.
  ASSERT_EQ(j["messages"].size(), 3u);
  EXPECT_EQ(j["messages"][0]["role"], "system");
  EXPECT_EQ(j["messages"][0]["content"],
            "Think step by step and be thorough. Use tools to verify each step.");
  EXPECT_EQ(j["messages"][1]["content"], "You are VELMAR.");
  EXPECT_EQ(j["messages"][2]["content"], "hello");
}

TEST_F(StreamTurn, MediumEffortOverTheWire) {
  chosen.effort = 1;
  server.push(standin::textStream({"ok"}));
  streamTurn(oneLine());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto j = reqs[0].json();
  ASSERT_TRUE(j.is_object());
  ASSERT_EQ(j["messages"].size(), 2u);
  EXPECT_EQ(j["messages"][0]["role"], "system");
  EXPECT_EQ(j["messages"][0]["content"], "You are VELMAR.");
  // The effort has no member of its own on the wire; it shows in the messages or not at all.
  EXPECT_EQ(j.size(), 3u) << "model, messages and stream only";
  EXPECT_EQ(j["stream"], true);
}

TEST_F(StreamTurn, InvalidUtf8InTheHistoryIsSentAsReplacements) {
  server.push(standin::textStream({"ok"}));
  // A character cut short and two bytes that cannot occur in UTF-8. JSON text must be valid
  // Unicode, so neither can be sent as it stands.
  streamTurn({{"system", "S"}, {"user", "cut \xE2\x82"}, {"user", "\xFF\xFE"}});
  EXPECT_THAT(posted(), ElementsAre("delta:ok", "done:0"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto j = reqs[0].json();
  ASSERT_FALSE(j.is_discarded()) << reqs[0].body;
  // One U+FFFD for each bad byte, not one for the broken character: \xE2\x82 becomes two.
  EXPECT_EQ(j["messages"][1]["content"], "cut \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(j["messages"][2]["content"], "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// ---- the command -------------------------------------------------------------

TEST_F(StreamTurn, DoStreamIsTheTurnTaskOverASnapshot) {
  server.push(standin::textStream({"a", "b"}, 7, milliseconds{20}));
  App app = requestApp(oneLine("first"));
  Cmd cmd = doStream(app);
  app.history.push_back({"user", "later change"});  // must not reach the request
  ASSERT_EQ(cmd.kind, Cmd::Kind::task);
  EXPECT_EQ(cmd.key, "turn");
  // Runs the task on this thread and sends to the fixture's sink, so the messages come by the path
  // a command uses.
  runTasks(cmd);
  ASSERT_TRUE(collector.waitFinal());
  EXPECT_THAT(posted(), ElementsAre("delta:a", "delta:b", "done:7"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The system line and "first". A third message would mean the task had read the history when it
  // ran.
  EXPECT_EQ(reqs[0].json()["messages"].size(), 2u);
}

TEST_F(StreamTurn, ModelAndEffortAreReadWhenTheBodyIsBuilt) {
  server.push(standin::textStream({"ok"}));
  App app = requestApp(oneLine());
  app.chosen.effort = 3;
  Cmd cmd = doStream(app);
  // The command carries its body; a later choice does not change it.
  app.chosen.effort = 1;
  runTasks(cmd);
  ASSERT_TRUE(collector.waitFinal());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Effort 3 adds the note to the two lines of the history; effort 1 would have left two messages.
  EXPECT_EQ(reqs[0].json()["messages"].size(), 3u) << "the effort note of the effort chosen then";
}

TEST_F(StreamTurn, AStopClosesTheConnectionWhileTheServiceIsSilent) {
  // One fragment, then the stand-in holds the connection open without a byte.
  auto held = standin::eventStream({standin::sseEvent(standin::deltaPayload("partial"))},
                                   milliseconds{0}, false);
  // Longer than the 20 seconds waited below, so a hang-up seen there is the client's doing.
  held.holdOpen = std::chrono::seconds{60};
  server.push(held);
  std::stop_source stop;
  // streamTurn blocks until the request ends, so it needs its own thread for the stop to reach it
  // halfway.
  std::thread request([&] { streamTurn(oneLine(), stop.get_token()); });
  // Waits for the fragment, so that the stop meets an open stream and not a request that has yet
  // to connect.
  ASSERT_TRUE(collector.waitUntil([](const std::vector<Msg>& m) { return !m.empty(); }));
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  const auto hungUp = server.waitHangUp(std::chrono::seconds{20});
  // Joined before the messages are read: once the request is over, nothing can be added after the
  // check.
  request.join();
  ASSERT_TRUE(hungUp.has_value()) << "the client never closed the connection";
  // The stop wakes the transfer at once; the bound only rules out waiting
  // for the transport's own one-second poll or its idle limit.
  EXPECT_LT(*hungUp - asked, milliseconds{500});
  EXPECT_THAT(posted(), ElementsAre("delta:partial")) << "a stopped request sends nothing more";
}

// ---- error texts -------------------------------------------------------------

TEST(ErrorTexts, ErrAny) {
  // errAny takes an error value already parsed. It gives the text of a string or of a "message"
  // that is a string, and an empty result for anything else.
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"({"message":"m"})", "m"},
      {R"({"message":""})", ""},
      {R"({"message":5})", ""},
      {R"({"code":1})", ""},
      {"42", ""},
      {"true", ""},
      {"null", ""},
      {R"(["a"])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(errAny(nlohmann::json::parse(c.json)), c.want);
  }
}

// errText starts from raw text instead. A text that does not parse, such as the object without its
// closing brace, gives an empty result and no exception, and an invalid byte becomes U+FFFD.
TEST(ErrorTexts, ErrText) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},         {R"("text")", "text"},     {R"({"message":"m"})", "m"},
      {"not json", ""}, {R"({"message":"m")", ""}, {"null", ""},
      {"\"bad \xff\"", "bad \xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(errText(c.raw), c.want);
  }
}

// apiErrMsg takes the body of a failed reply and reads the "error" member of its object. An empty
// result is what makes the turn report "HTTP" and the status.
TEST(ErrorTexts, ApiErrMsg) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The two padded rows lie on either side of the 8192 bytes that are read: 8200 p's make a body
  // of 8222 bytes, which is left unread, and 8000 make one of 8025, which is parsed.
  const Case cases[] = {
      {R"({"error":"rate limited"})", "rate limited"},
      {R"({"error":{"message":"bad key","type":"auth"}})", "bad key"},
      {R"({"error":{"type":"auth"}})", ""},
      {R"({"detail":"x"})", ""},
      {R"(["error"])", ""},
      {"", ""},
      {"<html>", ""},
      {R"({"error":"x","pad":")" + std::string(8200, 'p') + "\"}", ""},
      {R"({"error":"fits","pad":")" + std::string(8000, 'p') + "\"}", "fits"},
      {"{\"error\":\"quota \x80 exceeded\"}", "quota \xef\xbf\xbd exceeded"},
      {R"({"error":{"message":"busy","retry":1e999}})", "busy"},
  };
  for (const auto& c : cases) {
    // Shortened so that a failing padded row does not print its whole body.
    SCOPED_TRACE(c.body.substr(0, 40));
    EXPECT_EQ(apiErrMsg(c.body), c.want);
  }
}

}  // namespace
}  // namespace servicetest
