// A reply read as it streams. The text is read once, as it grows: what can
// no longer change is settled into pieces, each with where its segments
// start among the reply's, and the rest is the one open part that the next
// fragment may still change. The screen lays out the pieces and the open
// part from the segments this gives; the step loop takes its calls from it
// when the reply ends.
//
// A reply that begins with a thinking block is read the same way: the
// block's lines while it is open, and the reply after it once it closed. A
// reply with thinking text anywhere else is read whole at every fragment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/reply_text.h"
#include "tools/tool_call.h"

// How a reply is read: whole, in pieces, as an open thinking block at its
// start (its lines in pieces), or as a closed block followed by the reply
// in pieces.
enum class ReplyForm : uint8_t { whole, pieces, thinking, afterThinking };

// A settled piece: its text [from, to) and where its segments start. In an
// open thinking block, a run of whole lines of the block.
struct ReplyPiece {
  size_t from = 0;
  size_t to = 0;
  ChunkEnd before;
};

class ReplyDoc {
 public:
  // Reads `text`, which is the text last read with something appended;
  // `stamp` names this text for `stamp()`.
  void extend(std::string_view text, uint64_t stamp = 0);
  // Reads `text` from the start, whatever was read before.
  void reread(std::string_view text, uint64_t stamp = 0);

  // The stamp given with the text last read; 0 before any.
  uint64_t stamp() const { return stamp_; }
  // Unique across the process, and new whenever settled pieces are dropped:
  // what was laid out from this document's pieces holds while it is equal.
  uint64_t generation() const { return generation_; }
  ReplyForm form() const { return form_; }

  // The settled pieces, in text order, and where the open part starts.
  const std::vector<ReplyPiece>& pieces() const { return pieces_; }
  size_t openFrom() const { return cut_; }
  // What the settled pieces pass on to the open part.
  ChunkEnd end() const { return end_; }
  // After a closed thinking block: the block's text, untrimmed.
  std::string_view thinking(std::string_view text) const {
    return text.substr(thinkFrom_, thinkTo_ - thinkFrom_);
  }

  // The segments of a settled piece and of the open part of `text` (the
  // text last read); the first of them has id `firstSegmentId(before, …)`.
  // In an open thinking block the pieces and the open part are lines of the
  // block, shown as they are.
  static std::vector<Segment> segments(const ReplyPiece& piece, std::string_view text);
  std::vector<Segment> openSegments(std::string_view text) const;

  // The tool calls of `text` (the text last read), in text order.
  std::vector<ToolCall> calls(std::string_view text) const;

  // How far the text has been looked at for places to cut it.
  struct Cuts {
    bool ruledOut = false;      // the reply has thinking text: read whole
    bool toolText = false;      // it has tool text: every cut is proved first
    size_t floor = 0;           // where the text read in pieces starts
    size_t checked = 0;         // bytes checked for such text
    size_t scan = 0;            // start of the next line to look at
    bool inCode = false;        // inside a code fence at `scan`
    size_t best = 0;            // the last cut found
    std::vector<size_t> stops;  // earlier cuts about `pieceBytes` apart
    size_t failed = 0;          // a cut that did not prove good
    size_t valid = 0;           // thinking block: bytes of whole, valid characters
  };

 private:
  bool growThink(std::string_view text);
  void growPieces(std::string_view text);
  void settle(size_t to, std::string_view text);

  uint64_t stamp_ = 0;
  uint64_t generation_ = 0;
  ReplyForm form_ = ReplyForm::whole;
  std::vector<ReplyPiece> pieces_;
  size_t cut_ = 0;
  ChunkEnd end_;
  size_t thinkFrom_ = 0;
  size_t thinkTo_ = 0;
  Cuts cuts_;
};
