// The file tools' newer fields: ranged reads that reach every line, the
// edit tool and its refusals, the calls that carry them, and the diff a
// write or an edit shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/diff.h"
#include "tools/file_text.h"
#include "tools/runner.h"
#include "tools/shell.h"
#include "tools/tool_calls.h"
#include "tools_env.h"

namespace {

// The first three bytes are the UTF-8 form of one ellipsis character.
// FollowingTheHintsReachesEveryLine searches for this string to part the file's text from the
// hint, so no file text used there may contain it.
const std::string marker = "\xE2\x80\xA6[truncated]";

// "line 1\n" … "line n\n".
std::string numbered(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

ToolCall readCall(std::string path, std::optional<int64_t> offset = {},
                  std::optional<int64_t> limit = {}) {
  ToolCall c{.Tool = "read", .Path = std::move(path)};
  // An empty optional leaves the field unset, so the runner sees a read without a range rather
  // than one with offset 0, which would be out of range.
  c.Offset = offset;
  c.Limit = limit;
  return c;
}

// Without all, old has to occur exactly once in the file, or the runner refuses the edit.
ToolCall editCall(std::string path, std::string old, std::string repl, bool all = false) {
  return ToolCall{.Tool = "edit", .Path = std::move(path), .Old = std::move(old),
                  .New = std::move(repl), .All = all};
}

// ---- ranged reads ------------------------------------------------------------

TEST(ReadLines, RangesAndTheLineThatReadsOn) {
  const std::string ten = numbered(10);
  struct Case {
    const char* name;
    std::string data;
    int64_t offset;
    // Empty means the caller set no limit; the two caps below still hold.
    std::optional<int64_t> limit;
    size_t byteCap, lineCap;
    // std::nullopt stands for an offset past the end.
    std::optional<std::string> want;
  };
  // Left open after the colon, so that each row adds its own offset and the closing "}]". The path
  // in it has to match the one passed to readLines below.
  const std::string next = R"(; next: {"tool":"read","path":"a.c","offset":)";
  const Case cases[] = {
      {"whole file fits", ten, 1, {}, 4000, 200, ten},
      {"a limit leaves lines out", ten, 1, 3, 4000, 200,
       numbered(3) + marker + "\n[lines 1-3 of 10" + next + "4}]"},
      {"an offset to the end", ten, 9, {}, 4000, 200,
       "line 9\nline 10\n" + marker + "\n[lines 9-10 of 10]"},
      {"offset and limit inside", ten, 4, 2, 4000, 200,
       "line 4\nline 5\n" + marker + "\n[lines 4-5 of 10" + next + "6}]"},
      {"the line cap", ten, 1, {}, 4000, 4,
       numbered(4) + marker + "\n[lines 1-4 of 10" + next + "5}]"},
      {"the byte cap keeps whole lines", ten, 1, {}, 20, 200,
       numbered(2) + marker + "\n[lines 1-2 of 10" + next + "3}]"},
      {"a last line without a line feed", "a\nb", 2, {}, 4000, 200,
       "b\n" + marker + "\n[lines 2-2 of 2]"},
      {"a first line over the cap is cut", std::string(50, 'x') + "\nshort\n", 1, {}, 10, 200,
       std::string(10, 'x') + "\n" + marker + "\n[lines 1-1 of 2; line 1 is cut at 10 bytes" +
           next + "2}]"},
      {"a cut never splits a character", "\xC3\xA9\xC3\xA9\n", 1, {}, 3, 200,
       "\xC3\xA9\n" + marker + "\n[lines 1-1 of 1; line 1 is cut at 3 bytes]"},
      {"empty file", "", 1, {}, 4000, 200, ""},
      {"offset past the end", ten, 11, {}, 4000, 200, std::nullopt},
      {"offset past the end of an empty file", "", 2, {}, 4000, 200, std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing optionals keeps an empty file read at offset 1, which gives "", apart from the
    // same file at offset 2, which gives no value.
    EXPECT_EQ(readLines(c.data, "a.c", c.offset, c.limit, c.byteCap, c.lineCap), c.want) << c.name;
  }
}

TEST(LooksLikeText, NulAndUtf8) {
  EXPECT_TRUE(looksLikeText(""));
  EXPECT_TRUE(looksLikeText("plain \xC3\xA9 text\n"));
  // The length is passed because a string built from the bare literal would end at the NUL and
  // hold only "a".
  EXPECT_FALSE(looksLikeText(std::string("a\0b", 3)));
  // In UTF-8 the byte E9 starts a three-byte character, and here nothing follows it.
  EXPECT_FALSE(looksLikeText("caf\xE9"));  // Latin-1
  // A NUL past the first 8 KB does not make the file binary by itself.
  EXPECT_TRUE(looksLikeText(std::string(9000, 'a') + std::string(1, '\0')));
}

class FileTools : public ToolsEnv {};

// The 300-line file of the report: a read without a range ends with the call
// that reads on, and following the hints reaches the last line.
TEST_F(FileTools, FollowingTheHintsReachesEveryLine) {
  std::string text;
  // A line takes 30, 32 or 34 bytes depending on its digits, 9984 bytes in all, which is more than
  // the 4000 that one read gives in ReadCapsALargeFile.
  for (int i = 1; i <= 300; ++i) text += "    int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
  writeFile(work + "/a.c", text);
  std::string seen;
  std::optional<int64_t> offset;
  // The bound ends the loop if the hints ever stop moving forward; the comparison after it then
  // fails instead of the test hanging.
  for (int reads = 0; reads < 20; ++reads) {
    const ToolResult r = runTool(readCall("a.c", offset), ctx);
    ASSERT_TRUE(r.ok) << r.out;
    const size_t m = r.out.find(marker);
    // Without a marker m is npos, and substr then takes the whole output, which is the rest of the
    // file.
    seen += r.out.substr(0, m);
    if (m == std::string::npos) break;
    const size_t at = r.out.find("\"offset\":", m);
    // A marker without an offset means that the range shown reached the last line.
    if (at == std::string::npos) break;
    // The searched text `"offset":` is 9 characters long, and stoll stops at the brace after the
    // digits.
    offset = std::stoll(r.out.substr(at + 9));
  }
  EXPECT_EQ(seen, text);
  EXPECT_EQ(runTool(readCall("a.c", 250, 1), ctx).out,
            "    int value_250 = compute(250);\n" + marker +
                "\n[lines 250-250 of 300; next: {\"tool\":\"read\",\"path\":\"a.c\",\"offset\":251}]");
}

TEST_F(FileTools, ReadRefusesWhatItCannotShow) {
  // The literal is split after \x7f because the E of ELF is a hex digit and would be read as part
  // of the escape. The 7 bytes are 1 + 3 + 3, with the NULs counted.
  writeFile(work + "/bin", std::string("\x7f" "ELF\0\0\0", 7));
  // A binary file still gives ok = true with a note in place of its content, whereas the offset
  // past the end further down is a failure.
  EXPECT_EQ(runTool(readCall("bin"), ctx), (ToolResult{true, "bin: binary file of 7 bytes, not shown"}));
  writeFile(work + "/latin1.txt", "caf\xE9\n");
  EXPECT_EQ(runTool(readCall("latin1.txt"), ctx).out, "latin1.txt: binary file of 5 bytes, not shown");
  writeFile(work + "/ten.txt", numbered(10));
  EXPECT_EQ(runTool(readCall("ten.txt", 11), ctx),
            (ToolResult{false, "read ten.txt: offset 11 is past the end; the file has 10 lines"}));
}

// ---- the calls ---------------------------------------------------------------

TEST(FileToolCalls, NewFieldsAreReadAndChecked) {
  struct Case {
    const char* name;
    std::string body;
    // Empty when the fields are expected to pass.
    std::string fieldErr;
  };
  const Case cases[] = {
      {"offset and limit", R"({"tool":"read","path":"a","offset":97,"limit":10})", ""},
      {"negative offset", R"({"tool":"read","path":"a","offset":-3})",
       "\"offset\" must be a whole number of 1 or more"},
      {"zero limit", R"({"tool":"read","path":"a","limit":0})",
       "\"limit\" must be a whole number of 1 or more"},
      {"fractional offset", R"({"tool":"read","path":"a","offset":1.5})",
       "\"offset\" must be a whole number of 1 or more"},
      {"offset as text", R"({"tool":"read","path":"a","offset":"97"})",
       "\"offset\" must be a whole number of 1 or more"},
      {"old as a number", R"({"tool":"edit","path":"a","old":5,"new":"x"})",
       "\"old\" must be a string"},
      {"new as a list", R"({"tool":"edit","path":"a","old":"x","new":["y"]})",
       "\"new\" must be a string"},
      {"all as text", R"({"tool":"edit","path":"a","old":"x","new":"y","all":"yes"})",
       "\"all\" must be true or false"},
  };
  for (const auto& c : cases) {
    const auto calls = parseToolCalls("```tool\n" + c.body + "\n```");
    // A call with a bad field is still returned, with fieldErr filled, so that the runner can
    // answer it instead of the request vanishing.
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].fieldErr, c.fieldErr) << c.name;
  }
  // The same request without a fence around it is recognised as well.
  const auto read = parseToolCalls(R"({"tool":"read","path":"a","offset":97,"limit":10})");
  EXPECT_EQ(read.at(0).Offset, 97);
  EXPECT_EQ(read.at(0).Limit, 10);
  // In the raw string \n is a JSON escape of two characters; parsing turns it into the real line
  // feed that the check on Old expects.
  const auto edit = parseToolCalls(R"({"tool":"edit","path":"a","old":"x\ny","new":"z","all":true})");
  EXPECT_EQ(edit.at(0).Old, "x\ny");
  EXPECT_EQ(edit.at(0).New, "z");
  EXPECT_TRUE(edit.at(0).All);
}

TEST_F(FileTools, AFieldOfTheWrongKindRunsNothing) {
  writeFile(work + "/a.txt", "x\n");
  auto call = editCall("a.txt", "x", "y");
  // Set by hand on an edit that would otherwise succeed, so that fieldErr alone can stop it.
  call.fieldErr = "\"all\" must be true or false";
  EXPECT_EQ(runTool(call, ctx),
            (ToolResult{false, "edit: \"all\" must be true or false; nothing was run"}));
  EXPECT_EQ(readFile(work + "/a.txt"), "x\n");
  EXPECT_FALSE(exists(auditPath()));
}

// ---- the edit tool -----------------------------------------------------------

TEST_F(FileTools, EditReplacesTheOneOccurrenceKeepsTheModeAndAudits) {
  writeFile(work + "/a.txt", numbered(10));
  // An unusual mode, so that a file rewritten with a default mode would be noticed.
  ASSERT_EQ(::chmod((work + "/a.txt").c_str(), 0751), 0);
  const ToolResult r = runTool(editCall("a.txt", "line 5\n", "line five\n"), ctx);
  EXPECT_EQ(r.out, "edited a.txt (+1 -1)");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.diff,
            "@@ -2,7 +2,7 @@\n line 2\n line 3\n line 4\n-line 5\n+line five\n line 6\n line 7\n"
            " line 8\n");
  std::string want = numbered(10);
  want.replace(want.find("line 5\n"), 7, "line five\n");
  EXPECT_EQ(readFile(work + "/a.txt"), want);
  struct stat st {};
  ASSERT_EQ(::stat((work + "/a.txt").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  const auto lines = auditLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"({"arg":"a.txt","ok":true,"tool":"edit",)"), std::string::npos)
      << lines[0];
}

TEST_F(FileTools, EditAllReplacesEveryOccurrence) {
  writeFile(work + "/a.txt", "x = 1\ny = x\nx\n");
  const ToolResult r = runTool(editCall("a.txt", "x", "z", true), ctx);
  // The three places lie on three different lines, which is why the counts are +3 -3.
  EXPECT_EQ(r.out, "edited a.txt in 3 places (+3 -3)");
  EXPECT_EQ(readFile(work + "/a.txt"), "z = 1\ny = z\nz\n");
}

// Every refusal tells the model what to do and changes nothing.
TEST_F(FileTools, EditRefusalsChangeNothing) {
  const std::string text = "int main() {\n  return 0;\n}\nint x;\nint x;\n";
  writeFile(work + "/a.c", text);
  ASSERT_EQ(::symlink((outside + "/t").c_str(), (work + "/out").c_str()), 0);
  // The file outside holds the old text exactly once, so the edit would succeed if the path check
  // let it through.
  writeFile(outside + "/t", "int x;\n");
  struct Case {
    const char* name;
    ToolCall call;
    std::string want;
  };
  // The row with equal texts uses "int", which occurs three times in the file, so it also fixes
  // that sameness is reported ahead of the number of occurrences. 2 << 20 is 2097152 bytes, twice
  // the limit. The NUL row needs explicit lengths: 5 for the path, and 5 + 5 + 18 = 28 for the
  // message around it.
  const Case cases[] = {
      {"no occurrence", editCall("a.c", "  return 1;\n", "  return 2;\n"),
       "edit a.c: \"old\" was not found; it must match the file exactly, blanks and line breaks "
       "included. The nearest line is 2:   return 0;"},
      {"several occurrences", editCall("a.c", "int x;", "int y;"),
       "edit a.c: \"old\" occurs 2 times (lines 4, 5); give more of the text around it so that "
       "it occurs once, or set \"all\":true"},
      {"old empty", editCall("a.c", "", "x"), "edit a.c: \"old\" is empty; give the exact text to replace"},
      {"old equal to new", editCall("a.c", "int", "int"),
       "edit a.c: \"old\" and \"new\" are the same; nothing would change"},
      {"a file that is not there", editCall("b.c", "x", "y"),
       "edit b.c: no such file; create it with write"},
      {"old of megabytes", editCall("a.c", std::string(2 << 20, 'a'), "b"),
       "edit a.c: \"old\" and \"new\" may hold at most 1048576 bytes each; use write for a change "
       "this large"},
      {"outside the folder", editCall("../outside/t", "int x;", "int y;"),
       "refusing to write outside working directory: ../outside/t"},
      {"through a link that leads outside", editCall("out", "int x;", "int y;"),
       "refusing to write outside working directory: out"},
      {"a path with a NUL", editCall(std::string("a.c\0x", 5), "int", "long"),
       std::string("open a.c\0x: Invalid argument", 28)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runTool(c.call, ctx), (ToolResult{false, c.want})) << c.name;
  }
  // One look after the loop is enough, since a change made by any row would still be there.
  EXPECT_EQ(readFile(work + "/a.c"), text);
  EXPECT_EQ(readFile(outside + "/t"), "int x;\n");
  EXPECT_FALSE(exists(auditPath()));
}

// ---- diffs -------------------------------------------------------------------

// What `diff -u` prints for the change, without its two file-name lines.
std::string gnuDiff(const std::string& dir, const std::string& before, const std::string& after) {
  // The command below names both files without a folder, so dir has to be the directory in which
  // runShell starts its shell.
  writeFile(dir + "/before", before);
  writeFile(dir + "/after", after);
  // tail drops the two file-name lines. It also gives the pipeline its exit status, so the 1 that
  // diff returns for differing files does not count.
  const ShellRun run = runShell("diff -u before after | tail -n +3", std::chrono::seconds(10),
                                size_t{1} << 20, {}, nullptr);
  return run.out;
}

// The diffs agree with `diff -u` line for line on changes where the two
// cannot choose differently, and their counts always agree.
TEST_F(FileTools, DiffAgreesWithDiffU) {
  const std::string twenty = numbered(20);
  std::string middle = twenty;
  middle.replace(middle.find("line 10\n"), 8, "line ten\n");
  std::string two = twenty;
  two.replace(two.find("line 2\n"), 7, "");
  two.replace(two.find("line 18\n"), 8, "line 18\nextra\n");
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case cases[] = {
      {"one line in the middle", twenty, middle},
      {"two hunks", twenty, two},
      {"added at the end", numbered(3), numbered(5)},
      {"removed at the start", numbered(5), numbered(5).substr(7)},
      {"no final line feed", "a\nb", "a\nc"},
      {"final line feed added", "a\nb", "a\nb\n"},
      {"everything replaced", numbered(4), "one\ntwo\n"},
  };
  for (const auto& c : cases) {
    const FileDiff d = diffText(c.before, c.after);
    EXPECT_EQ(d.text, gnuDiff(work, c.before, c.after)) << c.name;
    // countDiff works from the text alone and has to reach the numbers that diffText counted while
    // building it.
    const DiffCounts n = countDiff(d.text);
    EXPECT_EQ(n.added, d.added) << c.name;
    EXPECT_EQ(n.removed, d.removed) << c.name;
  }
}

TEST(Diff, NewBinaryAndLargeFiles) {
  // The false says that there was no file before. The old side then reads 0,0, and the two numbers
  // are lines added and removed.
  EXPECT_EQ(diffText("", "a\nb\n", false), (FileDiff{"@@ -0,0 +1,2 @@\n+a\n+b\n", 2, 0}));
  EXPECT_EQ(diffText("x", std::string("\0\1", 2)).text,
            "binary file, 1 bytes before, 2 bytes after\n");
  // One byte more than 1 MiB, the smallest size that gives the note instead of a diff.
  EXPECT_EQ(diffText("", std::string((1 << 20) + 1, 'a'), false).text,
            "over 1 MiB, 1048577 bytes (new file)\n");
  EXPECT_EQ(diffText("same\n", "same\n"), FileDiff{});
  // The notes for binary files hold no hunk and count as zero changed lines.
  EXPECT_FALSE(hasHunks(diffText("x", std::string("\0", 1)).text));
  EXPECT_EQ(countDiff("binary file, 1 bytes before, 2 bytes after\n").added, 0);
}

}  // namespace
