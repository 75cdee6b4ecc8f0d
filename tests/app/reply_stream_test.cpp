// The reply as a run without the interface writes it while it streams: cut
// into any pieces, it comes out exactly as the whole reply would, with the
// key masked and, on a terminal, controls shown as the screen shows them.
#include "app/reply_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/config.h"
#include "state/redact.h"
#include "ui/safe_text.h"

namespace {

const std::string key = "vk-velmar-streamKEY_0123456789abcd";

// What is written when the reply grows by `pieces`, one feed per piece, then
// ends.
std::string streamed(bool terminal, const std::vector<std::string>& pieces) {
  ReplyStream s(terminal, key);
  std::string text, out;
  for (const auto& p : pieces) {
    text += p;
    out += s.feed(text);
  }
  return out + s.finish(text);
}

const std::vector<std::pair<const char*, std::string>> replies = {
    {"plain words", "Hello, world.\nSecond line.\n"},
    {"markdown as written", "# Title\n\n**bold** and `code`\n```sh\nls -la\n```\n"},
    {"multi-byte characters", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x99\x82 \xe6\x97\xa5\xe6\x9c\xac"},
    {"tabs after wide characters", "\xe6\x97\xa5\tx\n\tab\tc"},
    {"a line end in CRLF and a lone CR", "one\r\ntwo\rthree\r"},
    {"escape sequences", "\x1b]0;pwned\x07red \x1b[31mtext\x1b[0m\n\x9b"},
    {"invalid bytes", "a\xff\xfe b \xe2\x82 c \xc3"},
    {"the key", "your key is " + key + ", and again:" + key},
    {"almost the key", "vk-velmar-streamKEY_0123 is not it"},
    {"pieces of the key", "and " + key.substr(10) + " then " + key.substr(3, 14) + "."},
    {"the key split by markup", "**" + key.substr(0, 15) + "**" + key.substr(15) + "** ok"},
    {"the key split by a mark drawn as nothing", "is " + key.substr(0, 8) + "\u034f" + key.substr(8) + "."},
};

TEST(ReplyStreamTest, AnyCutWritesWhatTheWholeReplyWrites) {
  for (const bool terminal : {false, true}) {
    for (const auto& [name, text] : replies) {
      SCOPED_TRACE(std::string(name) + (terminal ? " on a terminal" : " into a pipe"));
      const std::string whole = terminal ? ui::displaySafe(text, key) : maskKeyRuns(text, key);
      ASSERT_EQ(streamed(terminal, {text}), whole);
      // Two pieces, cut at every byte, then one piece per byte.
      for (size_t cut = 0; cut <= text.size(); ++cut)
        ASSERT_EQ(streamed(terminal, {text.substr(0, cut), text.substr(cut)}), whole) << cut;
      std::vector<std::string> bytes;
      for (char c : text) bytes.emplace_back(1, c);
      EXPECT_EQ(streamed(terminal, bytes), whole);
    }
  }
}

TEST(ReplyStreamTest, HoldsBackOnlyWhatMayStillChange) {
  struct Case {
    const char* name;
    bool terminal;
    std::string text;
    std::string now;  // written by the first feed
  };
  const std::vector<Case> cases = {
      {"whole characters go at once", false, "ab\xc3\xa9", "ab\xc3\xa9"},
      {"a character cut short waits", false, "ho\xe2\x82", "ho"},
      {"a byte that starts nothing is not held", false, "ab\xff", "ab\xff"},
      {"the start of the key waits", false, "key: vk-vel", "key: "},
      {"a piece of the key waits", false, "key: " + key.substr(12, 6), "key: "},
      // Masking looks at whole runs of the key's characters: a run waits
      // for its end.
      {"a word of the key's characters waits for its end", false, "stream mast", "stream "},
      {"a key that is whole is masked", false, "k=" + key + "!", "k=vk-velmar-\xe2\x80\xa6" "abcd!"},
      {"a carriage return waits on a terminal", true, "o\r", "o"},
      {"a carriage return goes at once into a pipe", false, "a\r", "a\r"},
  };
  for (const auto& c : cases) {
    ReplyStream s(c.terminal, key);
    EXPECT_EQ(s.feed(c.text), c.now) << c.name;
  }
}

}  // namespace
