// The conversation as values: the records of the history sent to the
// service and the entries of the visible transcript. The session file keeps
// both, the service sends the history, and the model holds them.
#pragma once

#include <cstdint>
#include <string>

enum class MsgKind : uint8_t { user, assistant, tool };

// One entry of the visible transcript.
struct ChatMsg {
  MsgKind kind = MsgKind::assistant;
  std::string text{};
  std::string tool{};
  std::string out{};
  bool ok = false;
  int64_t toks = 0;
  // What a write or an edit changed: a unified diff's hunks, or the sizes
  // of a file too large or not text (tools/diff.h); empty for other tools.
  std::string diff{};
  bool operator==(const ChatMsg&) const = default;
};

// One record of the conversation history sent to the service.
struct HistRec {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
  bool operator==(const HistRec&) const = default;
};
