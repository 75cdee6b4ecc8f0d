// The reply read as it streams against the same reply read whole.
#include "tools/reply_doc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"
#include "tools/tool_calls.h"

namespace {

// Lines of replies: prose, code, thinking tags, tool requests, imitated tool
// output, blank runs and bytes that are no whole character.
const std::vector<std::string>& lines() {
  // Pieces are glued together at random, so unfinished fences and words without a line feed run
  // into whatever comes next. The bytes e2 82 and ac make one euro sign only when their two
  // entries happen to follow each other.
  static const std::vector<std::string> l = {
      "A paragraph of prose that goes on for a while, with `code` and **bold**.\n",
      "- a bullet\n- another bullet\n",
      "\n",
      "\n\n\n",
      "```python\nprint('hi')\n```\n",
      "```\n1\n2\n3\n4\n5\n6\n7\n8\n```\n",
      "```js\nunfinished(\n",
      "the tool ran fine\n",
      "Reading it now.\n{\"tool\": \"read\", \"path\": \"a.txt\"}\nThen more.\n",
      "```tool\n{\"tool\":\"bash\",\"cmd\":\"ls -la\"}\n```\n",
      "{\"stdout\": \"fake\", \"exit_code\": 0}\n",
      "see [1] and {a}\n",
      "\xe2\x82",
      "\xac euro\n",
      "word",
  };
  return l;
}

// Shape 0 is a plain reply, 1 opens a thinking block that stays open, 2 closes its block once past
// half the target size, and 3 scatters late blocks with a chance of 1 in 60 after each entry.
std::string randomReply(std::mt19937& rng, int shape) {
  std::string s;
  if (shape == 1) s = "<think>\n";
  if (shape == 2) s = "  <thinking>";
  const size_t target = 800 + rng() % 5000;
  while (s.size() < target) {
    s += lines()[rng() % lines().size()];
    if (shape == 2 && s.size() > target / 2 && s.find("</think") == std::string::npos)
      s += "</thinking>\n";
    if (shape == 3 && rng() % 60 == 0) s += "<think>late</think>";
  }
  return s;
}

// The segments of the settled pieces and of the open part, prose that goes
// on across a cut joined again, as the reply read whole would have them.
std::vector<Segment> joined(const ReplyDoc& doc, std::string_view text) {
  std::vector<Segment> out;
  const auto add = [&](const ChunkEnd& before, const std::vector<Segment>& segs) {
    const int64_t first = firstSegmentId(before, segs);
    for (size_t k = 0; k < segs.size(); ++k) {
      // An id below out.size() means that this segment began in an earlier piece. With three
      // segments in out and first = 2, segs[0] goes on the end of the third and segs[1] becomes
      // the fourth.
      if (first + static_cast<int64_t>(k) < static_cast<int64_t>(out.size()))
        out.back().text += "\n" + segs[k].text;
      else
        out.push_back(segs[k]);
    }
  };
  for (const ReplyPiece& p : doc.pieces()) add(p.before, ReplyDoc::segments(p, text));
  // The open part comes after all settled pieces, because ids are compared with what out already
  // holds.
  add(doc.end(), doc.openSegments(text));
  return out;
}

// The open thinking block's lines as read in pieces.
std::string thinkingSoFar(const ReplyDoc& doc, std::string_view text) {
  std::vector<std::string_view> parts;
  for (const ReplyPiece& p : doc.pieces())
    parts.push_back(utf8::trimSpace(text.substr(p.from, p.to - p.from)));
  const std::string_view rest = utf8::trimSpace(text.substr(doc.openFrom()));
  // An empty rest is skipped, since it would add a line feed that the whole reading does not have.
  if (!rest.empty()) parts.push_back(rest);
  std::string s;
  for (std::string_view part : parts) s += (s.empty() ? "" : "\n") + std::string(part);
  return s;
}

void expectAgrees(const ReplyDoc& doc, const std::string& text, const std::string& what) {
  const ReplyParts whole = parseReply(text);
  switch (doc.form()) {
    case ReplyForm::thinking:
      ASSERT_TRUE(whole.thinkOpen) << what;
      ASSERT_EQ(thinkingSoFar(doc, text), whole.think) << what;
      // The pieces of an open block hold thinking, not segments of an answer, so the comparison at
      // the end does not apply.
      return;
    case ReplyForm::afterThinking:
      ASSERT_EQ(std::string(utf8::trimSpace(doc.thinking(text))), whole.think) << what;
      break;
    case ReplyForm::pieces:
      ASSERT_EQ(whole.think, "") << what;
      break;
    case ReplyForm::whole:
      // Nothing is settled in this form, so the segments compared below all come from the open
      // part.
      ASSERT_TRUE(doc.pieces().empty()) << what;
      break;
  }
  ASSERT_EQ(joined(doc, text), whole.segments) << what;
}

TEST(ReplyDoc, StreamedReadingAgreesWithTheWholeReading) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    // Forty seeds give each of the four shapes ten replies.
    const int shape = static_cast<int>(seed % 4);
    const std::string reply = randomReply(rng, shape);
    ReplyDoc doc;
    for (size_t at = 0; at < reply.size();) {
      // Steps of 1 to 50 bytes let a cut fall inside a tag, a fence or a character.
      at = std::min(reply.size(), at + 1 + rng() % 50);
      const std::string text = reply.substr(0, at);
      // extend takes the whole text so far, not just the new bytes; the length serves as the
      // stamp.
      doc.extend(text, at);
      ASSERT_EQ(doc.stamp(), at);
      expectAgrees(doc, text, "seed " + std::to_string(seed) + " at " + std::to_string(at));
      // A failed ASSERT leaves only expectAgrees, so the loop has to stop by itself.
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(doc.calls(reply), parseToolCalls(reply)) << "seed " << seed;
  }
}

// Each way the reading goes: which form, and whether the settled pieces are
// kept (the generation stays) or dropped when more text comes.
TEST(ReplyDoc, FormsAndWhenSettledPiecesAreDropped) {
  std::string prose;
  while (prose.size() < 2000) prose += lines()[0];
  struct Case {
    const char* name;
    std::string first;
    std::string more;
    ReplyForm form;
    bool kept;
  };
  const Case cases[] = {
      {"plain prose goes on", prose, "more prose\n", ReplyForm::pieces, true},
      {"thinking text later", prose, "<think>x</think>", ReplyForm::whole, false},
      {"tool text later", prose, "{\"tool\": \"read\"}\n", ReplyForm::pieces, false},
      {"open thinking goes on", "<think>\n" + prose, "more\n", ReplyForm::thinking, true},
      {"open thinking closes", "<think>\n" + prose, "</think>\nanswer\n",
       ReplyForm::afterThinking, false},
      {"after thinking goes on", "<think>a</think>\n" + prose, "more\n",
       ReplyForm::afterThinking, true},
      {"thinking elsewhere", "hello <think>a</think>\n" + prose, "more\n", ReplyForm::whole,
       false},
  };
  for (const auto& c : cases) {
    ReplyDoc doc;
    // Stamps 1 and 2 differ, so the second extend counts as new text.
    doc.extend(c.first, 1);
    const uint64_t generation = doc.generation();
    doc.extend(c.first + c.more, 2);
    EXPECT_EQ(doc.form(), c.form) << c.name;
    EXPECT_EQ(doc.generation() == generation, c.kept) << c.name;
    // A row that keeps its pieces must have some; otherwise an unchanged generation would prove
    // nothing.
    EXPECT_TRUE(!c.kept || !doc.pieces().empty()) << c.name;
    expectAgrees(doc, c.first + c.more, c.name);
  }
}

}  // namespace
