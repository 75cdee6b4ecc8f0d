// Session lines: every kind goes out and comes back as it was, the key is
// never written, and reading skips whatever is not a whole line of ours.
#include "state/session_lines.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sessionlog {
namespace {

// At 37 characters this is long enough to slide a 12-character window over. TheKeyIsNeverWritten
// cuts it at fixed indexes and expects its first 10 and last 4 characters in the mask, so a new
// value here means checking those cuts again.
const std::string key = "vk-velmar-sessionTEST_0123456789-WXYZ";

// The id is twelve lower-case hex digits, the form decodeHeader accepts, and the start is too
// large for 32 bits, so a narrowed integer would show in the round trip.
const Header header{"0123456789ab", 1797000000123, "/work/project", "velmar-x1", "medium"};

// The result ends in a line break, which decodeSession needs; callers of decodeHeader strip that
// last character first.
std::string headerLine() { return encodeHeader(header, key); }

std::string line(const Line& l) { return encodeLine(l, key); }

TEST(SessionLines, EveryKindOfLineComesBackAsItWent) {
  // The texts hold line breaks, quotes, backslashes, tabs and non-ASCII characters, all of which
  // must be escaped to fit one ASCII line. One tool entry sets ok and the other leaves it at its
  // default, so both states make the trip.
  const std::vector<Line> lines = {
      HistRec{"system", "You are VELMAR."},
      HistRec{"user", "line one\nline two \"quoted\" \\ tab\t"},
      HistRec{"assistant", "```tool\n{\"tool\":\"bash\",\"cmd\":\"ls\"}\n```"},
      HistRec{"user", "Tool output:\n$ ls\nMakefile\n"},
      ChatMsg{.kind = MsgKind::user, .text = "héllo ✓ 🙂"},
      ChatMsg{.kind = MsgKind::assistant, .text = "done", .toks = 42},
      ChatMsg{.kind = MsgKind::tool, .text = "ls -la", .tool = "bash", .out = "total 0\n", .ok = true},
      ChatMsg{.kind = MsgKind::tool, .text = "read x", .tool = "read", .out = "no such file"},
      Title{"Fix the build"},
      Cut{1, 0},
      Cut{3, 7},
  };
  for (const Line& l : lines) {
    const std::string text = line(l);
    SCOPED_TRACE(text);
    ASSERT_TRUE(text.ends_with("\n"));
    // The first line break found is also the last character, so breaks inside a text such as "line
    // one\nline two" must have been escaped.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    // The unsigned type matters: where plain char is signed, a byte such as 0xC3 would be negative
    // and pass.
    for (unsigned char c : text) EXPECT_LT(c, 0x80) << "ASCII only";
    const auto back = decodeLine(std::string_view(text).substr(0, text.size() - 1));
    ASSERT_TRUE(back.has_value());
    // Line is a variant, so equality needs the same kind of record as well as equal fields.
    EXPECT_EQ(*back, l);
    // Given in pieces, the same line.
    std::string pieces;
    // The visit hands writeLine the concrete record the variant holds, and the sink joins the
    // pieces. Comparing them with the encodeLine text keeps the two ways of writing from drifting
    // apart.
    std::visit([&](const auto& rec) { writeLine(rec, key, [&](std::string_view p) { pieces += p; }); },
               l);
    EXPECT_EQ(pieces, text);
  }
  const std::string h = headerLine();
  EXPECT_EQ(decodeHeader(std::string_view(h).substr(0, h.size() - 1)), header);
}

// Lines are written by hand so a long reply is copied once; for well-formed
// text they are byte for byte what a JSON library writes (ASCII only).
TEST(SessionLines, TextsAreEscapedAsAJSONLibraryEscapesThem) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL that opens the fourth text, where a plain C string would end. The
  // last text has sequences of two, three and four bytes, up to U+10FFFF, which ASCII-only JSON
  // must write as a surrogate pair.
  const std::vector<std::string> texts = {
      "",
      "plain words",
      "\"quoted\" back\\slash /",
      std::string("\x00\x01\b\t\n\v\f\r\x1b\x1f \x7f"sv),
      "h\xc3\xa9llo \xe2\x9c\x93 \xef\xbf\xbd \xf0\x9f\x99\x82 \xf4\x8f\xbf\xbf",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    // ordered_json keeps type, role and content in this order; plain nlohmann::json sorts member
    // names, and the byte comparison would fail.
    const nlohmann::ordered_json want = {{"type", "history"}, {"role", "user"}, {"content", t}};
    EXPECT_EQ(encodeLine(HistRec{"user", t}, ""),
              want.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n");
  }
  EXPECT_EQ(encodeLine(Cut{3, 70000000000}, ""), "{\"type\":\"cut\",\"history\":3,\"entries\":70000000000}\n");
}

TEST(SessionLines, BrokenUTF8IsWrittenAsReplacementCharacters) {
  // The literal is split because a hex escape takes every hex digit that follows: "\xffb" would be
  // read as one escape.
  const std::string text = line(HistRec{"user", "a\xff" "b"});
  const auto back = decodeLine(std::string_view(text).substr(0, text.size() - 1));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::get<HistRec>(*back).content, "a\xef\xbf\xbd" "b");
  // One for each byte of a sequence cut short, an overlong form or a
  // surrogate.
  EXPECT_EQ(encodeLine(Title{"\xe2\x82z\xc0\xaf\xed\xa0\x80"}, ""),
            R"({"type":"title","text":"\ufffd\ufffdz\ufffd\ufffd\ufffd\ufffd\ufffd"})" "\n");
}

TEST(SessionLines, TheKeyIsNeverWritten) {
  // Fourteen characters from the middle, "lmar-sessionTE", with neither the start nor the end of
  // the key. They cover three 12-character windows, so a fragment left as it is would be caught
  // below.
  const std::string piece = key.substr(5, 14);
  // The assistant entry splits the key after 16 characters with asterisks. Both halves, 16 and 21
  // characters, are longer than a window, so hiding only the unbroken key would not be enough.
  const std::vector<Line> lines = {
      HistRec{"user", "my key is " + key},
      ChatMsg{.kind = MsgKind::user, .text = key},
      ChatMsg{.kind = MsgKind::tool, .text = "echo " + key, .tool = "bash", .out = "..." + piece},
      ChatMsg{.kind = MsgKind::assistant, .text = "**" + key.substr(0, 16) + "**" + key.substr(16)},
      Title{"about " + key},
  };
  std::string all = encodeHeader(Header{"0123456789ab", 1, "/home/" + key, "", ""}, key);
  for (const Line& l : lines) all += line(l);
  // For 37 characters i runs from 0 to 25, which gives 26 windows. Twelve is longer than the
  // 10-character prefix the mask keeps, so the mask itself does not trip the check.
  for (size_t i = 0; i + 12 <= key.size(); ++i)
    EXPECT_EQ(all.find(key.substr(i, 12)), std::string::npos) << key.substr(i, 12) << "\n" << all;
  EXPECT_NE(all.find("vk-velmar-\\u2026WXYZ"), std::string::npos) << all;
}

TEST(SessionLines, LinesThatAreNotOursAreSkipped) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Most cases break one thing in an otherwise plausible line. 9000000000000000 fits in 64 bits
  // and is still refused, so the limit on tokens lies below the integer type's own. The nested
  // cases must be refused without exhausting the stack, and the overlong title is valid JSON that
  // fails on length alone.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not JSON", "hello"},
      {"cut short", R"({"type":"history","role":"user","content":"hel)"},
      {"an array", R"(["history","user","x"])"},
      {"no type", R"({"role":"user","content":"x"})"},
      {"unknown type", R"({"type":"comment","text":"x"})"},
      {"type not a string", R"({"type":1,"role":"user","content":"x"})"},
      {"unknown role", R"({"type":"history","role":"tool","content":"x"})"},
      {"content not a string", R"({"type":"history","role":"user","content":7})"},
      {"content missing", R"({"type":"history","role":"user"})"},
      {"content an object", R"({"type":"history","role":"user","content":{"a":"b"}})"},
      {"unknown kind", R"({"type":"entry","kind":"system","text":"x"})"},
      {"kind a number", R"({"type":"entry","kind":1,"text":"x"})"},
      {"ok not a bool", R"({"type":"entry","kind":"tool","text":"x","ok":"yes"})"},
      {"negative tokens", R"({"type":"entry","kind":"assistant","text":"x","toks":-5})"},
      {"fractional tokens", R"({"type":"entry","kind":"assistant","text":"x","toks":1.5})"},
      {"tokens past 64 bits", R"({"type":"entry","kind":"assistant","text":"x","toks":99999999999999999999})"},
      {"absurd tokens", R"({"type":"entry","kind":"assistant","text":"x","toks":9000000000000000})"},
      {"title not a string", R"({"type":"title","text":null})"},
      {"cut missing a count", R"({"type":"cut","history":1})"},
      {"negative cut", R"({"type":"cut","history":-1,"entries":0})"},
      {"deeply nested", R"({"type":"title","text":)" + std::string(200000, '[')},
      {"nested and closed",
       R"({"type":"title","text":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {"longer than a line may be",
       R"({"type":"title","text":")" + std::string(maxLineBytes, 'a') + R"("})"},
      {"a header", headerLine().substr(0, headerLine().size() - 1)},
  };
  for (const Case& c : cases) EXPECT_FALSE(decodeLine(c.text).has_value()) << c.name;
}

// Escaped, a reply of control characters takes six bytes for each of them.
TEST(SessionLines, ALongReplyOfControlCharactersReadsBackWhole) {
  const HistRec reply{"assistant", std::string(size_t{1} << 20, '\x01')};
  const std::string text = line(reply);
  ASSERT_GT(text.size(), size_t{6} << 20);
  const auto back = decodeLine(text.substr(0, text.size() - 1));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::get<HistRec>(*back), reply);
}

TEST(SessionLines, HeadersThatAreNotOursAreRefused) {
  struct Case {
    const char* name;
    std::string text;
  };
  // "../../../etc" and "0123456789AB" are both exactly twelve characters long, so a check of the
  // id's length alone would let them through.
  const std::vector<Case> cases = {
      {"a record", R"({"type":"title","text":"x"})"},
      {"id too short", R"({"type":"session","id":"0123","start":1,"dir":"/"})"},
      {"id with capitals", R"({"type":"session","id":"0123456789AB","start":1,"dir":"/"})"},
      {"id a path", R"({"type":"session","id":"../../../etc","start":1,"dir":"/"})"},
      {"no start", R"({"type":"session","id":"0123456789ab","dir":"/"})"},
      {"start a string", R"({"type":"session","id":"0123456789ab","start":"now","dir":"/"})"},
      {"no folder", R"({"type":"session","id":"0123456789ab","start":1})"},
      {"model not a string", R"({"type":"session","id":"0123456789ab","start":1,"dir":"/","model":2})"},
  };
  for (const Case& c : cases) EXPECT_FALSE(decodeHeader(c.text).has_value()) << c.name;
  // The smallest header that is accepted: type, id, start and dir.
  const auto bare = decodeHeader(R"({"type":"session","id":"0123456789ab","start":1,"dir":"/"})");
  ASSERT_TRUE(bare.has_value()) << "model and effort may be left out";
  EXPECT_EQ(bare->model, "");
}

TEST(SessionLines, ASessionIsTheConversationAsItStoodAtTheLastLine) {
  // The first Cut keeps one history record and no entries, which leaves only the system prompt
  // before "second" is added. The final Cut{99, 99} asks for more than there is and must change
  // nothing.
  const std::string text =
      headerLine() + line(HistRec{"system", "prompt"}) + line(HistRec{"user", "first"}) +
      line(ChatMsg{.kind = MsgKind::user, .text = "first"}) +
      line(ChatMsg{.kind = MsgKind::assistant, .text = "one", .toks = 10}) +
      line(HistRec{"assistant", "one"}) + line(Title{"Numbers"}) + line(Title{"Later title"}) +
      "garbage in the middle\n" + line(Cut{1, 0}) + line(HistRec{"user", "second"}) +
      line(ChatMsg{.kind = MsgKind::user, .text = "second"}) +
      line(ChatMsg{.kind = MsgKind::assistant, .text = "two", .toks = 5}) +
      line(HistRec{"assistant", "two"}) + line(Cut{99, 99});
  const auto s = decodeSession(text);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->header, header);
  EXPECT_EQ(s->history, (std::vector<HistRec>{{"system", "prompt"}, {"user", "second"}, {"assistant", "two"}}));
  ASSERT_EQ(s->entries.size(), 2u);
  EXPECT_EQ(s->entries[0].text, "second");
  EXPECT_EQ(s->entries[1].text, "two");
  EXPECT_EQ(s->title, "Numbers") << "the first title stays";
  // 10 from the entry that was cut plus 5 from the one that stayed.
  EXPECT_EQ(s->tokens, 15) << "a cut entry was still charged";
  // Only the garbage line counts; the second title and the oversized cut are valid lines even
  // though they change nothing.
  EXPECT_EQ(s->skipped, 1);
}

TEST(SessionLines, ATornLastLineIsSkipped) {
  const std::string whole = headerLine() + line(HistRec{"user", "kept"});
  const std::string last = line(HistRec{"assistant", "torn"});
  // Every cut of the last line short of its line break, even one that
  // leaves valid JSON, is left unread.
  for (size_t n = 1; n < last.size(); ++n) {
    // The loop starts at one byte because with none there is no torn line to count as skipped.
    const auto s = decodeSession(whole + last.substr(0, n));
    ASSERT_TRUE(s.has_value()) << n;
    EXPECT_EQ(s->history, (std::vector<HistRec>{{"user", "kept"}})) << n;
    EXPECT_EQ(s->skipped, 1) << n;
  }
}

TEST(SessionLines, AFileWithoutAWholeHeaderIsNoSession) {
  const std::string h = headerLine();
  // The header must be the first line and must have its line break, so a good header after "{}" or
  // after a record does not help. Each element is a std::string because the braced list needs a
  // single type to be deduced.
  for (const std::string& text :
       {std::string(), std::string("\n"), h.substr(0, h.size() - 1), "{}\n" + h,
        line(HistRec{"user", "x"}) + h})
    EXPECT_FALSE(decodeSession(text).has_value()) << text;
}

}  // namespace
}  // namespace sessionlog
