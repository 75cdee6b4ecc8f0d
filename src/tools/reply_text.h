// A reply's text read as the screen shows it: thinking apart, tool text
// cleaned out, and the rest as prose and code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One piece of a cleaned reply.
struct Segment {
  bool isCode = false;
  bool isTool = false;  // code whose language is exactly "tool"; never drawn
  bool open = false;    // code whose closing fence has not arrived
  std::string lang{};
  std::string text{};  // lines joined with "\n", no final line feed

  bool operator==(const Segment&) const = default;
};

struct ThinkSplit {
  std::string think;  // thinking parts joined with "\n", trimmed
  std::string rest;   // the reply outside thinking blocks, trimmed
  bool open = false;  // a thinking block was opened and not closed

  bool operator==(const ThinkSplit&) const = default;
};

ThinkSplit splitThink(std::string_view text);
std::vector<Segment> parseSegments(std::string_view text);

// A whole reply read at once: its thinking and the segments of the rest
// once cleaned. Every other reading of a reply must agree with this one.
struct ReplyParts {
  std::string think;
  bool thinkOpen = false;
  std::vector<Segment> segments;  // empty when nothing is left after cleaning
};
ReplyParts parseReply(std::string_view text);

// Where a run of segments starts among a reply's: segments before it and
// whether the last of them is prose. A reply read in pieces (cut between two
// lines outside code where neither side is blank) has the segments of its
// pieces one after the other, except that prose going on from the piece
// before is that piece's last segment.
struct ChunkEnd {
  int64_t segments = 0;
  bool endsInProse = false;
  bool operator==(const ChunkEnd&) const = default;
};
// The id of the first of `segs` when they follow `before`.
int64_t firstSegmentId(const ChunkEnd& before, const std::vector<Segment>& segs);
// What `segs` pass on to the piece after them.
ChunkEnd chunkEndAfter(const ChunkEnd& before, const std::vector<Segment>& segs);
