/*
 * Checks the clipboard request sent to the terminal: its base64 encoding, its framing and size
 * cap, and which terminal names are refused.
 */
#include "term/clipboard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Clipboard, Base64OfEveryRemainder) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& c : cases) EXPECT_EQ(term::base64(c.in), c.want) << c.in;
}

TEST(Clipboard, RequestIsCappedAtACharacterBoundary) {
  EXPECT_EQ(term::osc52("hi"), "\x1b]52;c;aGk=\x1b\\");
  // Two-byte characters across the cut: the last whole one is kept.
  std::string text;
  while (text.size() < term::clipboardMaxBase64) text += "\xc3\xa9";
  const std::string req = term::osc52(text);
  const std::string payload = req.substr(7, req.size() - 9);
  EXPECT_LE(payload.size(), term::clipboardMaxBase64);
  // Four base64 characters carry three bytes; dividing by 2 and multiplying back rounds down to a
  // whole two-byte character.
  const size_t keptBytes = term::clipboardMaxBase64 / 4 * 3 / 2 * 2;
  EXPECT_EQ(payload, term::base64(text.substr(0, keptBytes)));
}

TEST(Clipboard, TerminalsKnownToShowTheRequest) {
  for (const char* t : {"", "dumb", "linux", "vt100", "vt220"}) EXPECT_TRUE(term::refusesClipboard(t)) << t;
  for (const char* t : {"xterm-256color", "tmux-256color", "screen", "alacritty", "xterm-kitty"})
    EXPECT_FALSE(term::refusesClipboard(t)) << t;
}

}  // namespace
