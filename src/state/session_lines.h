// A session file as lines of JSON: the first line describes the session,
// each later line is one history record, one finished transcript entry, the
// title, or a cut back of the conversation. Pure: text in, values out.
// Reading trusts nothing: a line that is not one of ours is skipped, and so
// is a last line without its line break (a write that a crash cut short).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "state/conversation.h"

namespace sessionlog {

// A session file larger than this is not read at all.
inline constexpr size_t maxFileBytes = size_t{64} << 20;
// A line longer than this is skipped when read. Any line of a file that is
// read at all is: a long reply written escaped (six bytes for a control
// character) must come back whole, never leave the conversation short.
inline constexpr size_t maxLineBytes = maxFileBytes;
// The first line, which alone is read to list the sessions, is no longer
// than this.
inline constexpr size_t maxHeaderBytes = size_t{4} << 20;

// The first line.
struct Header {
  std::string id;       // 12 lowercase hex digits
  int64_t startMs = 0;  // when the session started, milliseconds since 1970 (UTC)
  std::string dir;      // the working folder it was started in
  std::string model;    // request name of the model at the start
  std::string effort;   // effort name at the start
  bool operator==(const Header&) const = default;
};

struct Title {
  std::string text;
  bool operator==(const Title&) const = default;
};

// The conversation was cut back to its first `history` records and first
// `entries` transcript entries (/clear, /reset, /retry, ctrl+l).
struct Cut {
  int64_t history = 0;
  int64_t entries = 0;
  bool operator==(const Cut&) const = default;
};

using Line = std::variant<HistRec, ChatMsg, Title, Cut>;

// Session ids are 12 lowercase hex digits.
bool validID(std::string_view id);

// One line of JSON with its line break. Every text has the runs of `key`
// masked, so the key is never written.
std::string encodeHeader(const Header& header, std::string_view key);
std::string encodeLine(const Line& line, std::string_view key);

// The same line given piece by piece to `put`, in order, so that a reply of
// many megabytes is written without a copy of it being made.
using PutPiece = std::function<void(std::string_view)>;
void writeLine(const HistRec& rec, std::string_view key, const PutPiece& put);
void writeLine(const ChatMsg& entry, std::string_view key, const PutPiece& put);
void writeLine(const Title& title, std::string_view key, const PutPiece& put);
void writeLine(const Cut& cut, std::string_view key, const PutPiece& put);

// A line without its line break; nothing when it is not one of ours.
std::optional<Header> decodeHeader(std::string_view line);
std::optional<Line> decodeLine(std::string_view line);

// A session as read back: the conversation as it stood at the last line.
struct Session {
  Header header;
  std::vector<HistRec> history;
  std::vector<ChatMsg> entries;
  std::string title;   // the first title line's
  int64_t tokens = 0;  // charged in the session: the entries' token counts, cut ones too
  int64_t skipped = 0; // lines that could not be read
};

// The lines of a whole file; nothing when the first is not a header.
std::optional<Session> decodeSession(std::string_view text);

// The first line of a file's text (its header), when it is one.
std::optional<Header> headerOf(std::string_view text);

}  // namespace sessionlog
