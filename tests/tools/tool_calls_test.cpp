/*
 * Checks how tool calls are found in a reply, read into ToolCall values and cut out of the text
 * that remains. scanToolSpans marks each bracketed body and the wider range to delete with it,
 * parseToolCalls turns bodies into calls, and removeToolSpans and sanitizeReply clean the text.
 * The tables pin exact byte offsets and strings, so a changed rule shows up as a named case.
 * Random texts then compare the scan with a plain loop over matchBracket, and two long inputs
 * cover replies that would be costly to clean.
 */
#include "tools/tool_calls.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Arguments follow the field order of ToolCall, with empty defaults, so a case lists fields up to
// the last one it sets: call("read", "", "", "a.txt") sets the path.
ToolCall call(std::string tool, std::string cmd = "", std::string command = "",
              std::string path = "", std::string content = "") {
  return ToolCall{std::move(tool), std::move(cmd), std::move(command), std::move(path),
                  std::move(content)};
}

// Joins the fields with bars for the failure message, so a value that landed in the wrong field
// can be told from a missing one.
std::string show(const std::vector<ToolCall>& calls) {
  std::string s;
  for (const auto& c : calls) {
    s += "{" + c.Tool + "|" + c.Cmd + "|" + c.Command + "|" + c.Path + "|" + c.Content + "} ";
  }
  return s;
}

// The result is the byte index of the closing bracket itself, or -1. Just the kind of bracket
// found at start is counted, which is why "[{]" from 0 gives 2 although the brace stays open.
// Brackets in either kind of quotes are skipped, and a backslash keeps the next quote from ending
// the string: in {"\"}"} the brace at 4 is text and the one at 6 matches. An open quote hides the
// rest of the text, so the answer is then -1.
TEST(MatchBracket, Table) {
  struct Case {
    const char* name;
    std::string text;
    int64_t start;
    int64_t want;
  };
  const Case cases[] = {
      {"empty object", "{}", 0, 1},
      {"nested from outer", "{{}}", 0, 3},
      {"nested from inner", "{{}}", 1, 2},
      {"start in the middle", "a{b}c", 1, 3},
      {"other kind not counted", "[{]", 0, 2},
      {"close in double quotes", R"({"}"})", 0, 4},
      {"close in single quotes", "{'}'}", 0, 4},
      {"escaped quote in string", R"({"\"}"})", 0, 6},
      {"other quote inside string", R"({"'}"})", 0, 5},
      {"no match", "{{}", 0, -1},
      {"unterminated quote", R"({"abc})", 0, -1},
      {"array", R"([1, [2], "]"])", 0, 12},
      {"start out of range", "{}", 5, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(matchBracket(c.text, c.start), c.want) << c.name;
}

// Each expected span is bodyStart, bodyEnd, delStart, delEnd, with both ends exclusive. The
// deletion reaches back over white space, backticks and a tool label, and forward over blanks and
// then backticks, but not over a line break. With the 15-byte obj, "```tool\n" puts the body at 8
// to 23 and the deletion at 0 to 23, so a closing fence on its own line is left for sanitizeReply.
// In "mytool" the label is part of a longer word, so just the line break after it goes and
// delStart is 6.
TEST(ScanToolSpans, DeletionRanges) {
  const std::string obj = R"({"tool":"list"})";
  const auto n = static_cast<int64_t>(obj.size());
  struct Case {
    const char* name;
    std::string text;
    std::vector<ToolSpan> want;
  };
  const Case cases[] = {
      {"fenced block: opening fence to past the body",
       "```tool\n" + obj + "\n```",
       {{8, 8 + n, 0, 8 + n}}},
      {"indented fence and blanks after the body",
       "x\n  ```tool\n" + obj + " \t\n```",
       {{12, 12 + n, 2, 14 + n}}},
      {"inline block takes both fences", "A ```tool " + obj + "``` B", {{10, 10 + n, 1, 13 + n}}},
      {"word ending in tool stays", "mytool\n" + obj, {{7, 7 + n, 6, 7 + n}}},
      {"label in capitals", "TOOL:\n" + obj, {{6, 6 + n, 5, 6 + n}}},
      {"bare label at start", "tool\n" + obj, {{5, 5 + n, 0, 5 + n}}},
      {"outer body hides the inner", R"({"a": {"tool":"x"}})", {{0, 19, 0, 19}}},
      {"unbalanced outer is passed over", R"({ {"tool":"x"})", {{2, 14, 1, 14}}},
      {"bracket without key, then a body", "[1] " + obj, {{4, 4 + n, 3, 4 + n}}},
      {"two bodies in order", obj + "\n" + obj, {{0, n, 0, n}, {n + 1, 2 * n + 1, n, 2 * n + 1}}},
      {"single-quoted key", "{'tool': 'read'}", {{0, 16, 0, 16}}},
      {"key in capitals is no candidate", R"({"TOOL":"bash"})", {}},
      {"key without colon", R"({"tool" "bash"})", {}},
      {"bracket inside a string", R"({"tool":"bash","cmd":"echo }"})", {{0, 30, 0, 30}}},
  };
  for (const auto& c : cases) {
    const auto got = scanToolSpans(c.text);
    // The loop below indexes want by got's positions, so a difference in size has to end the test
    // first.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bodyStart, c.want[i].bodyStart) << c.name << " #" << i;
      EXPECT_EQ(got[i].bodyEnd, c.want[i].bodyEnd) << c.name << " #" << i;
      EXPECT_EQ(got[i].delStart, c.want[i].delStart) << c.name << " #" << i;
      EXPECT_EQ(got[i].delEnd, c.want[i].delEnd) << c.name << " #" << i;
    }
  }
}

// A body gives a call when it reads as JSON, directly or after the quote repair that PyDictToJSON
// covers, and has a non-empty tool at its top level. Inside a body, key case does not matter and a
// later value wins over an earlier one, but null changes nothing. A wrong type in a known field
// drops the whole body, while unknown keys may hold anything. Finding the body is stricter: it
// needs a lowercase tool key, so {"TOOL":"bash"} is passed over before its fields are looked at.
TEST(ParseToolCalls, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ToolCall> want;
  };
  const std::string bashLs = R"({"tool":"bash","cmd":"ls"})";
  // In arrays, null elements and objects without a tool are skipped, but a string element makes
  // the whole array fail. The nested wrap is found as a body because the key occurs in its text,
  // yet it gives no call, since the outer object has no tool and the inner one is not scanned
  // again. In the unicode case the literal is split before b because a C++ hex escape takes all
  // hex digits that follow, and b is one.
  const Case cases[] = {
      {"no brackets", "Just a plain answer.", {}},
      {"fenced tool block", "Sure.\n```tool\n" + bashLs + "\n```\n", {call("bash", "ls")}},
      {"inline in a sentence",
       R"(I will run {"tool": "read", "path": "a.txt"} now.)",
       {call("read", "", "", "a.txt")}},
      {"bare line", "\n" + bashLs + "\n", {call("bash", "ls")}},
      {"dictionary style",
       "```tool\n{'tool': 'read', 'path': 'notes.txt'}\n```",
       {call("read", "", "", "notes.txt")}},
      {"unescaped inner quotes",
       R"({"tool":"bash","cmd":"echo "hi""})",
       {call("bash", R"(echo "hi")")}},
      {"array in order",
       R"([{"tool":"list","path":"."},{"tool":"read","path":"notes.txt"}])",
       {call("list", "", "", "."), call("read", "", "", "notes.txt")}},
      {"array without tool values",
       R"([{"tool": null, "cmd": "ls"}, {"tool": "", "path": "x"}])",
       {}},
      {"array skips elements without a tool",
       R"([null, {"cmd":"x"}, {"tool":"read","path":"b"}])",
       {call("read", "", "", "b")}},
      {"array with a non-object element fails", R"(["x", {"tool":"read","path":"b"}])", {}},
      {"nested wrap", R"({"wrap": {"tool": "bash", "cmd": "ls"}})", {}},
      {"number in a field", R"({"tool": "bash", "cmd": 5})", {}},
      {"list in a field", R"({"tool": "bash", "cmd": ["ls"]})", {}},
      {"object in a field", R"({"tool": "bash", "cmd": {"a": 1}})", {}},
      {"bool as the tool", R"({"tool": true, "cmd": "ls"})", {}},
      {"other keys ignored whatever they hold",
       R"({"tool":"bash","cmd":"ls","timeout":5,"x":{"y":[1,null]}})",
       {call("bash", "ls")}},
      {"CMD in capitals fills Cmd", R"({"tool":"bash","CMD":"ls"})", {call("bash", "ls")}},
      {"Path in mixed case", R"({"tool":"read","PaTh":"x"})", {call("read", "", "", "x")}},
      {"TOOL in capitals is not a candidate", R"({"TOOL":"bash","cmd":"ls"})", {}},
      {"repeated key keeps the last value",
       R"({"tool":"bash","cmd":"a","Cmd":"b"})",
       {call("bash", "b")}},
      {"null leaves a field empty",
       R"({"tool":"bash","cmd":null,"command":"pwd"})",
       {call("bash", "", "pwd")}},
      {"null after a value leaves it as it is",
       R"({"tool":"bash","cmd":"ls","CMD":null})",
       {call("bash", "ls")}},
      {"cmd and command both kept",
       R"({"tool":"bash","cmd":"ls","command":"pwd"})",
       {call("bash", "ls", "pwd")}},
      {"escaped single quote stays invalid", R"({'tool': 'bash', 'cmd': 'echo it\'s'})", {}},
      {"raw line break in a string",
       "{\"tool\":\"write\",\"path\":\"a\",\"content\":\"x\ny\"}",
       {}},
      {"escaped line break is fine",
       R"({"tool":"write","path":"a","content":"x\ny"})",
       {call("write", "", "", "a", "x\ny")}},
      {"two fenced blocks in order",
       "```tool\n" + bashLs + "\n```\ntext\n```tool\n{\"tool\":\"read\",\"path\":\"r\"}\n```",
       {call("bash", "ls"), call("read", "", "", "r")}},
      {"same object twice", bashLs + "\n" + bashLs, {call("bash", "ls"), call("bash", "ls")}},
      {"json fence", "```json\n" + bashLs + "\n```", {call("bash", "ls")}},
      {"thinking block", "<think>\nfirst " + bashLs + "\n</think>\nOK", {call("bash", "ls")}},
      {"unbalanced body", R"({"tool":"bash","cmd":"ls")", {}},
      {"unicode escapes decoded",
       R"({"tool":"write","path":"\u00e9","content":"a\u2028b"})",
       {call("write", "", "", "\xC3\xA9",
             "a\xE2\x80\xA8"
             "b")}},
      {"invalid byte becomes U+FFFD",
       "{\"tool\":\"write\",\"path\":\"a\",\"content\":\"x\xFFy\"}",
       {call("write", "", "", "a", "x\xEF\xBF\xBDy")}},
      {"dictionary style with a unicode text",
       "{'tool': 'write', 'path': 'caf\xC3\xA9', 'content': 'say \"hi\"'}",
       {call("write", "", "", "caf\xC3\xA9", "say \"hi\"")}},
      {"apostrophe unbalances a single-quoted body",
       "{'tool': 'write', 'path': 'a', 'content': 'don't'}",
       {}},
      {"tool of another name is still a call",
       R"({"tool":"Bash","cmd":"ls"})",
       {call("Bash", "ls")}},
  };
  for (const auto& c : cases) {
    const auto got = parseToolCalls(c.text);
    EXPECT_EQ(got, c.want) << c.name << "\n got: " << show(got) << "\nwant: " << show(c.want);
  }
}

// A list call without a path keeps the space after the name. With no cmd key, command() falls back
// to the command field, and the summary follows it.
TEST(ParseToolCalls, CallSummaries) {
  const auto list = parseToolCalls(R"({"tool":"list"})");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].summary(), "list ");
  const auto bash = parseToolCalls(R"({"tool":"bash","command":"pwd"})");
  ASSERT_EQ(bash.size(), 1u);
  EXPECT_EQ(bash[0].command(), "pwd");
  EXPECT_EQ(bash[0].summary(), "pwd");
}

// A quote ends a string if the next character after white space is a comma, colon or closing
// bracket; otherwise it is text. In 'b' c' the second quote is followed by c and stays, while the
// third is followed by a brace and closes. Double quotes that are text get a backslash. The
// function changes quotes and invalid bytes but does not complete or check the JSON: True, \' and
// an unterminated string come out as they are. It can repair 'don't', yet parseToolCalls finds no
// such body, because matchBracket takes the last quote as an opening one.
TEST(PyDictToJSON, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"single quotes", "{'tool': 'read', 'path': 'notes.txt'}",
       R"({"tool": "read", "path": "notes.txt"})"},
      {"inner double quotes", R"({"tool":"bash","cmd":"echo "hi""})",
       R"({"tool":"bash","cmd":"echo \"hi\""})"},
      {"escape copied unchanged", R"({'cmd': 'it\'s'})", R"({"cmd": "it\'s"})"},
      {"double quote in single-quoted text", R"({'a': 'say "x"'})", R"({"a": "say \"x\""})"},
      {"apostrophe inside a word", "{'a': 'don't'}", R"({"a": "don't"})"},
      {"quote before white space and a closer", "{'a': 'b' \n}", "{\"a\": \"b\" \n}"},
      {"quote before white space and text", "{'a': 'b' c'}", R"({"a": "b' c"})"},
      {"literals untouched", "{'a': True, 'b': None}", R"({"a": True, "b": None})"},
      {"unterminated string", "{'a': 'b", R"({"a": "b)"},
      {"trailing backslash", "{'a': '\\", "{\"a\": \"\\"},
      {"multi-byte text kept", "{'a': '\xE2\x80\x94'}", "{\"a\": \"\xE2\x80\x94\"}"},
      {"invalid byte becomes U+FFFD", "{'a': '\xFF'}", "{\"a\": \"\xEF\xBF\xBD\"}"},
      {"valid JSON unchanged", R"({"tool": "list", "path": "."})",
       R"({"tool": "list", "path": "."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(pyDictToJSON(c.in), c.want) << c.name;
}

// Without a span the text comes back byte for byte, trailing blanks included; trimming belongs to
// sanitizeReply. In the shared backticks case the first deletion covers bytes 0 to 29 and the
// second 23 to 52, since both claim the six backticks between the bodies. Removal has to cope with
// such overlapping ranges, or it would copy or skip the wrong bytes.
TEST(RemoveToolSpans, Table) {
  const std::string obj = R"({"tool":"list"})";
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"no span is unchanged", "a\n\n\n\nb  ", "a\n\n\n\nb  "},
      {"closing fence line stays", "x\n```tool\n" + obj + "\n```\ny", "x\n\n```\ny"},
      {"inline block whole", "A ```tool " + obj + "``` B", "A B"},
      {"word ending in tool stays", "Use mytool\n" + obj + "\nnow", "Use mytool\nnow"},
      {"json fence pair stays", "```json\n" + obj + "\n```", "```json\n```"},
      {"shared backticks between inline blocks", "```tool " + obj + "``````tool " + obj + "``` end",
       " end"},
  };
  for (const auto& c : cases) EXPECT_EQ(removeToolSpans(c.in), c.want) << c.name;
}

// On top of the spans, this cleaning removes the fence line that closed a tool block, tool fences
// without a body, and lines that imitate command output. An unterminated tool fence takes the rest
// of the reply with it. Fences with another label, such as json or sh, must survive. An imitated
// line goes whole, even when "exit_code" stands in a plain sentence. Runs of blank lines,
// including lines of spaces or tabs, shrink to one empty line, and the ends are trimmed of Unicode
// spaces too.
TEST(SanitizeReply, Table) {
  const std::string obj = R"({"tool":"list"})";
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain text: blank runs and ends only", "  hello\n\n\n\nworld  \n", "hello\n\nworld"},
      {"prompt-style block leaves no fence", "Let me look.\n```tool\n" + obj + "\n```\n",
       "Let me look."},
      {"prompt-style block between paragraphs",
       "Let me look.\n\n```tool\n" + obj + "\n```\n\nThen more.", "Let me look.\n\nThen more."},
      {"closing fence with blanks and CR", "A\n```tool\r\n" + obj + "  \r\n  ```  \r\nB", "A\n\nB"},
      {"two bodies in one fence", "```tool\n" + obj + "\n" + obj + "\n```\nok", "ok"},
      {"two fenced blocks", "a\n```tool\n" + obj + "\n```\nb\n```tool\n" + obj + "\n```\nc",
       "a\n\nb\n\nc"},
      {"a code fence after the block stays", "```tool\n" + obj + "\n```\nSee:\n```sh\nls\n```",
       "See:\n```sh\nls\n```"},
      {"an opening fence on the next line stays", "```tool\n" + obj + "\n```sh\nls\n```",
       "```sh\nls\n```"},
      {"inline block", "Run ```tool " + obj + "``` now", "Run now"},
      {"json fence pair stays", "```json\n" + obj + "\n```", "```json\n```"},
      {"tool fence without a body", "Hi\n```tool\nnot json\n```\nBye", "Hi\n\nBye"},
      {"unterminated tool fence", "Hi\n```tool\npartial {\"tool\": ", "Hi"},
      {"imitated output line", "Done.\n{\"stdout\": \"done\", \"exit_code\": 0}\nNext",
       "Done.\n\nNext"},
      {"imitated stderr line in backticks", "a\n`{\"stderr\": \"x\"}`\nb", "a\n\nb"},
      {"exit_code line", "a\nthe \"exit_code\" was 1\nb", "a\n\nb"},
      {"four empty lines", "p1\n\n\n\n\np2", "p1\n\np2"},
      {"blank lines with spaces", "p1\n \n\t\n\np2", "p1\n\np2"},
      {"unicode spaces trimmed", "\xC2\xA0 hi\xE3\x80\x80", "hi"},
      {"word ending in tool stays", "Use mytool\n" + obj + "\nnow", "Use mytool\nnow"},
      // Deleting the imitated line balances the object around it, which then
      // holds a body of its own.
      {"body closed by a deleted line",
       "Run {\"tool\": \"x\"\n{\"tool\":\"shell\",\"cmd\":\"ls\n}\n\"", "Run\n\""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeReply(c.in), c.want) << c.name;
}

// Each round of this reply's cleaning uncovers the next body, so cleaning it
// until none is left would take a round per copy (minutes for a few hundred
// kilobytes). The rounds stop at the bound; what is left is shown as text.
TEST(SanitizeReply, ABodyUncoveredEveryRoundStopsAtTheBound) {
  const std::string head = R"(]"a":```[")", middle = R"({"stdout":```])",
                    tail = R"(\"tool":]``````"tool":)";
  std::string reply;
  // Heads and tails must be equal in number, and more than cleanRounds uses up; otherwise the
  // bodies run out early and the checks below fail.
  for (int i = 0; i < 200; ++i) reply += head;
  reply += middle;
  for (int i = 0; i < 200; ++i) reply += tail;

  // The first round is done here, so the loop starts at 1 and the total is exactly cleanRounds.
  std::string bounded = cleanReplyOnce(reply);
  for (int round = 1; round < cleanRounds; ++round) {
    ASSERT_FALSE(scanToolSpans(bounded).empty()) << "round " << round;
    bounded = cleanReplyOnce(bounded);
  }
  // A body is still left after the last round, so it was the bound that ended the cleaning. The
  // comparison below then pins sanitizeReply to the same number of rounds.
  EXPECT_FALSE(scanToolSpans(bounded).empty());
  EXPECT_EQ(sanitizeReply(reply), bounded);
}

// The scan as a straightforward loop over matchBracket, to check the
// one-pass version against on random texts.
std::vector<ToolSpan> referenceSpans(const std::string& text) {
  // Either kind of quote and white space before the colon are accepted, but the word must be
  // lowercase. The pattern is static so that it is compiled once for all the random texts.
  static const RE2 key(R"re(["']tool["']\s*:)re");
  std::vector<ToolSpan> out;
  const auto n = static_cast<int64_t>(text.size());
  for (int64_t j = 0; j < n;) {
    if (text[j] != '{' && text[j] != '[') {
      ++j;
      continue;
    }
    // e is the index of the closing bracket, not one past it. After a failure the loop moves on by
    // a single byte, so a body inside an unbalanced or keyless outer bracket still gets its turn.
    const int64_t e = matchBracket(text, j);
    if (e == -1 || !RE2::PartialMatch(text.substr(j, e - j + 1), key)) {
      ++j;
      continue;
    }
    // Line breaks count as a gap between label and body, because a fenced body starts on the line
    // after its label.
    const auto gap = [](char c) {
      return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '`';
    };
    int64_t k = j;
    while (k > 0 && gap(text[k - 1])) --k;
    std::string four = k >= 4 ? text.substr(k - 4, 4) : "";
    for (auto& c : four) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // k == 4 means the label opens the text. It is tested first because text[k - 5] would then be
    // out of range.
    if (four == "tool" && (k == 4 || !(std::isalnum(static_cast<unsigned char>(text[k - 5])) ||
                                       text[k - 5] == '_'))) {
      // Before the label, blanks and backticks go but line breaks stay, so the line above keeps
      // its end.
      k -= 4;
      while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t' || text[k - 1] == '`')) --k;
    }
    // The order matters: blanks first, then backticks. Blanks after a closing fence are kept.
    int64_t d = e + 1;
    while (d < n && (text[d] == ' ' || text[d] == '\t')) ++d;
    while (d < n && text[d] == '`') ++d;
    out.push_back({j, e + 1, k, d});
    // Going on behind the body keeps bodies nested in it from being reported on their own.
    j = e + 1;
  }
  return out;
}

TEST(ScanToolSpans, AgreesWithPlainScanOnRandomTexts) {
  // Whole keys and quote-bracket pairs are among the pieces, since single characters would seldom
  // line up into a body with a tool key.
  const std::vector<std::string> pieces = {
      "{", "}",    "[",         "]",        "\"", "'", "\\",   "a",   " ",  "\n",
      "`", "tool", "\"tool\":", "'tool' :", ",",  ":", "\\\"", "{\"", "\"}"};
  // The fixed seed and the plain remainder give the same texts on each run and platform; the
  // standard's distributions may differ between libraries.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int len = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    const auto got = scanToolSpans(text);
    const auto want = referenceSpans(text);
    ASSERT_EQ(got, want) << "text: " << text;
  }
}

// A long run of brackets without a tool key must not make the scan slow or
// find anything.
TEST(ScanToolSpans, ManyUnmatchedBracketsWithoutKey) {
  // Trying matchBracket from each of the 200000 brackets to the end would take about 20 billion
  // steps.
  const std::string text(200000, '{');
  EXPECT_TRUE(scanToolSpans(text).empty());
  EXPECT_EQ(sanitizeReply(text), text);
}

}  // namespace
