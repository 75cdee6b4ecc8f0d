/*
 * Checks how AGENTS.md files are gathered into one message. The fixture lays out a repository with
 * nested folders inside a temporary home; the tests put files there and call read, which passes
 * the starting folder, the user's own folder and a key to readProjectNotes. What comes back is the
 * message, the files used and a note for each one skipped or cut.
 */
#include "state/project_notes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "state_env.h"

namespace {

namespace fs = std::filesystem;

class ProjectNotesTest : public TempHome {
 protected:
  void SetUp() override {
    // Must run first, because repo is built from home.
    TempHome::SetUp();
    repo = fs::path(home) / "repo";
    // An empty .git folder is enough to mark the repository's root.
    fs::create_directories(repo / ".git");
    fs::create_directories(repo / "a" / "b");
  }
  void put(const fs::path& p, const std::string& text) { testsupport::writeFile(p, text, 0600); }
  // Only the masking test passes a key.
  ProjectNotes read(const fs::path& from, const std::string& key = "") const {
    return readProjectNotes(from.string(), dir, key);
  }
  fs::path repo;
};

TEST_F(ProjectNotesTest, FoldersRunFromTheRepositoryRootToTheWorkingFolder) {
  const std::string b = (repo / "a" / "b").string();
  EXPECT_EQ(projectFolders(b),
            (std::vector<std::string>{repo.string(), (repo / "a").string(), b}));
  const fs::path loose = fs::path(home) / "loose";
  fs::create_directories(loose);
  // Outside a repository the list is just the folder itself, without its parents.
  EXPECT_EQ(projectFolders(loose.string()), std::vector<std::string>{loose.string()});
}

TEST_F(ProjectNotesTest, TheUsersOwnComeFirstThenOutermostFirst) {
  put(fs::path(dir) / "AGENTS.md", "MINE");
  put(repo / "AGENTS.md", "ROOT");
  put(repo / "a" / "b" / "AGENTS.md", "DEEP");
  const ProjectNotes notes = read(repo / "a" / "b");
  // The folder "a" has no file of its own and is passed over without a problem being noted.
  EXPECT_EQ(notes.files, (std::vector<std::string>{dir + "/AGENTS.md", (repo / "AGENTS.md").string(),
                                                   (repo / "a" / "b" / "AGENTS.md").string()}));
  EXPECT_TRUE(notes.problems.empty());
  const size_t mine = notes.message.find("MINE"), root = notes.message.find("ROOT"),
               deep = notes.message.find("DEEP");
  // npos is the largest size_t, so without this check a missing "DEEP" would still pass as coming
  // after "ROOT".
  ASSERT_NE(deep, std::string::npos);
  EXPECT_LT(mine, root);
  EXPECT_LT(root, deep);
  EXPECT_TRUE(read(fs::path(home)).message.find("MINE") != std::string::npos);
}

TEST_F(ProjectNotesTest, WhatCannotBeSentIsSkippedWithANote) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string problem;
  };
  const fs::path outside = fs::path(home) / "outside.md";
  put(outside, "OUTSIDE");
  put(repo / "inside.md", "INSIDE");
  // A FIFO with no writer would block a plain open for reading. The byte e9 starts a three-byte
  // UTF-8 sequence that never ends here.
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
      {"a link out", [&](const fs::path& p) { fs::create_symlink(outside, p); },
       "a link out of the project"},
      {"not UTF-8", [&](const fs::path& p) { put(p, "caf\xe9"); }, "not UTF-8 text"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = repo / "AGENTS.md";
    // Clears what the previous case made, since a link, FIFO or folder cannot be created over it.
    // A link is removed itself, not its target.
    fs::remove_all(p);
    c.make(p);
    const ProjectNotes notes = read(repo);
    EXPECT_TRUE(notes.files.empty());
    EXPECT_EQ(notes.message, "");
    ASSERT_EQ(notes.problems.size(), 1u);
    EXPECT_NE(notes.problems[0].find(c.problem), std::string::npos) << notes.problems[0];
  }
  // A link that stays in the repository is read.
  fs::remove_all(repo / "AGENTS.md");
  fs::create_symlink(repo / "inside.md", repo / "AGENTS.md");
  EXPECT_NE(read(repo).message.find("INSIDE"), std::string::npos);
}

TEST_F(ProjectNotesTest, AllTogetherStopAt32KiBWithANote) {
  // The root takes 30 of the 32 KiB, so the next file is cut after about 2 KiB, well before its
  // "TAIL", and nothing is left for the third.
  put(repo / "AGENTS.md", std::string(30 * 1024, 'r'));
  put(repo / "a" / "AGENTS.md", std::string(4 * 1024, 'a') + "TAIL");
  put(repo / "a" / "b" / "AGENTS.md", "NEVER");
  const ProjectNotes notes = read(repo / "a" / "b");
  // The extra 512 bytes allow for what the message adds to the files' text, such as the "cut here"
  // mark.
  EXPECT_LE(notes.message.size(), projectNotesLimit + 512);
  EXPECT_EQ(notes.message.find("TAIL"), std::string::npos);
  EXPECT_EQ(notes.message.find("NEVER"), std::string::npos);
  EXPECT_NE(notes.message.find("cut here"), std::string::npos);
  ASSERT_EQ(notes.problems.size(), 2u);
  EXPECT_NE(notes.problems[0].find("cut"), std::string::npos);
  EXPECT_NE(notes.problems[1].find("left out"), std::string::npos);
}

TEST_F(ProjectNotesTest, TheKeyIsMaskedAndControlsNeutralised) {
  const std::string key = "vk-velmar-abcdefghijklmnopqrstuvwxyz";
  put(repo / "AGENTS.md", "key " + key + " clear \x1b[2J bell \x07 c1 \xc2\x9b end\ttab\n");
  const std::string msg = read(repo, key).message;
  EXPECT_EQ(msg.find(key), std::string::npos);
  // ESC becomes ^[ and BEL becomes ^G, while U+009B, outside ASCII, becomes U+FFFD. The tab is
  // kept.
  EXPECT_NE(msg.find("clear ^[[2J bell ^G c1 \xef\xbf\xbd end\ttab"), std::string::npos) << msg;
}

}  // namespace
