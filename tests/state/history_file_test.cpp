/*
 * Checks how a list of lines becomes text and comes back, and how it is kept in a file. The first
 * tests touch no file: they pass lists through historyText and parseHistory, or add one line with
 * withLine. The fixture's tests append to a file in a temporary home and then read it both through
 * loadHistory and raw.
 */
#include "state/history_file.h"

#include <string>
#include <vector>

#include "state/config.h"
#include "state_env.h"

namespace {

using Lines = std::vector<std::string>;

TEST(HistoryText, SurvivesLineBreaksAndSkipsWhatIsNotALine) {
  // The text form puts one quoted entry on each line, so a break, quote or backslash inside an
  // entry must be escaped to come back as one.
  const Lines lines = {"ls -la", "two\nlines", "quote \" and \\ back", "é €"};
  EXPECT_EQ(parseHistory(historyText(lines)), lines);
  // A torn or foreign line is skipped; the rest stays.
  const std::string text = "\"first\"\n{\"not\":\"a line\"}\n42\n\"\"\n\"torn\n\"last\"\n";
  // An empty string is dropped as well, so two of the six lines remain.
  EXPECT_EQ(parseHistory(text), (Lines{"first", "last"}));
}

TEST(HistoryText, KeepsTheNewestWithinTheLimits) {
  Lines many;
  for (size_t i = 0; i < historyMaxLines + 5; ++i) many.push_back("line " + std::to_string(i));
  const Lines kept = parseHistory(historyText(many));
  ASSERT_EQ(kept.size(), historyMaxLines);
  EXPECT_EQ(kept.front(), "line 5");
  EXPECT_EQ(kept.back(), many.back());

  const std::string huge(historyMaxLineBytes + 1, 'x');
  EXPECT_EQ(parseHistory(historyText({"a", huge, "b"})), (Lines{"a", "b"}));
  EXPECT_EQ(withLine({"a"}, huge), (Lines{"a"}));
  // Bytes are bounded too: the oldest go first.
  const std::string big(historyMaxLineBytes, 'y');
  Lines bigOnes(historyMaxBytes / big.size() + 3, big);
  // A changing first letter lets the last check tell the newest line from its neighbours.
  for (size_t i = 0; i < bigOnes.size(); ++i) bigOnes[i][0] = static_cast<char>('A' + i % 26);
  const Lines cut = parseHistory(historyText(bigOnes));
  EXPECT_EQ(cut.size(), historyMaxBytes / big.size());
  EXPECT_EQ(cut.back(), bigOnes.back());
}

TEST(HistoryText, ARepeatOfTheNewestIsNotAddedTwice) {
  // Only the newest entry is compared: "a" is added again although it stands earlier in the list.
  EXPECT_EQ(withLine({"a", "b"}, "b"), (Lines{"a", "b"}));
  EXPECT_EQ(withLine({"a", "b"}, "a"), (Lines{"a", "b", "a"}));
  EXPECT_EQ(withLine({"a"}, ""), (Lines{"a"}));
}

using HistoryFile = TempHome;

TEST_F(HistoryFile, AppendsPrivatelyWithTheKeyMasked) {
  const std::string apiKey = "vk-velmar-" + std::string("abcdefghijklmnopqrstuvwxyz0123");
  ASSERT_TRUE(appendHistory(dir, "first", apiKey).ok());
  ASSERT_TRUE(appendHistory(dir, "use key " + apiKey + " here", apiKey).ok());
  EXPECT_EQ(modeOf(path("history")), 0600u);
  const Lines lines = loadHistory(dir);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1].find("abcdefghijklmnop"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(maskKey(apiKey)), std::string::npos) << lines[1];
  // The raw file is checked too, since masking on load alone would leave the key on disk.
  EXPECT_EQ(readRaw("history").find(apiKey), std::string::npos);
}

TEST_F(HistoryFile, KeepsLinesAnotherCopyAddedAndSkipsOverlongOnes) {
  ASSERT_TRUE(appendHistory(dir, "mine", "").ok());
  // Another copy of the program added a line meanwhile.
  writeRaw("history", readRaw("history") + "\"theirs\"\n");
  // An overlong line is left out, yet the call still reports success.
  ASSERT_TRUE(appendHistory(dir, std::string(historyMaxLineBytes + 1, 'x'), "").ok());
  ASSERT_TRUE(appendHistory(dir, "mine again", "").ok());
  EXPECT_EQ(loadHistory(dir), (Lines{"mine", "theirs", "mine again"}));
  EXPECT_TRUE(strayFiles({"history", "state.lock"}).empty());
}

}  // namespace
