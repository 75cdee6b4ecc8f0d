// Session files: private, appended whole lines at a time, never through a
// link or into a FIFO, read back with their size bounded.
#include "state/session_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>

#include "state_env.h"
#include "support/small_fs.h"

namespace sessionlog {
namespace {

const std::string id = "00aa11bb22cc";
const Header header{id, 1797000000000, "/work", "velmar-x1", "low"};

class SessionFile : public TempHome {
 protected:
  std::string sessions() const { return dir + "/sessions"; }
  std::string file() const { return sessions() + "/" + id + ".jsonl"; }
};

TEST_F(SessionFile, ANewSessionIsPrivateAndReadsBackLineByLine) {
  auto [w, opened] = Writer::create(dir, id);
  ASSERT_TRUE(opened.ok()) << opened.error;
  EXPECT_EQ(opened.path, file());
  EXPECT_EQ(modeOf(sessions()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_TRUE(w.append(encodeHeader(header, "")).ok());
  EXPECT_TRUE(w.append(encodeLine(HistRec{"user", "hello"}, "")).ok());
  EXPECT_EQ(loadHeader(dir, id), header);

  // Going on with it later appends to the same file.
  w = Writer();
  auto [again, reopened] = Writer::reopen(dir, id);
  ASSERT_TRUE(reopened.ok()) << reopened.error;
  EXPECT_TRUE(again.append(encodeLine(HistRec{"assistant", "hi"}, "")).ok());
  const Loaded back = loadSession(dir, id);
  ASSERT_TRUE(back.session.has_value()) << back.error;
  EXPECT_EQ(back.session->history, (std::vector<HistRec>{{"user", "hello"}, {"assistant", "hi"}}));
  EXPECT_EQ(storedIDs(dir), std::vector<std::string>{id});
}

TEST_F(SessionFile, GoingOnAfterATornLineStartsAFreshLine) {
  {
    auto [w, opened] = Writer::create(dir, id);
    ASSERT_TRUE(w.append(encodeHeader(header, "")).ok());
    ASSERT_TRUE(w.append(encodeLine(HistRec{"user", "before"}, "")).ok());
    ASSERT_TRUE(w.append(R"({"type":"history","role":"user","content":"to)").ok());
  }
  auto [w, reopened] = Writer::reopen(dir, id);
  ASSERT_TRUE(reopened.ok()) << reopened.error;
  ASSERT_TRUE(w.append(encodeLine(HistRec{"user", "after"}, "")).ok());
  const Loaded back = loadSession(dir, id);
  ASSERT_TRUE(back.session.has_value()) << back.error;
  EXPECT_EQ(back.session->history, (std::vector<HistRec>{{"user", "before"}, {"user", "after"}}));
  EXPECT_EQ(back.session->skipped, 1);
}

TEST_F(SessionFile, AnExistingFileIsNeverTakenOverByANewSession) {
  ASSERT_TRUE(Writer::create(dir, id).second.ok());
  const auto [w, second] = Writer::create(dir, id);
  EXPECT_FALSE(w.isOpen());
  EXPECT_EQ(second.error, "File exists");
}

TEST_F(SessionFile, LinksAndFifosAreRefusedAndLeftAlone) {
  std::filesystem::create_directories(sessions());
  const std::string decoy = home + "/decoy";
  writeRaw("../decoy", "untouched");
  ASSERT_EQ(::symlink(decoy.c_str(), file().c_str()), 0);
  EXPECT_EQ(Writer::create(dir, id).second.error, "File exists");
  EXPECT_EQ(Writer::reopen(dir, id).second.error, "it is a symbolic link");
  EXPECT_EQ(loadSession(dir, id).error, "it is a symbolic link");
  EXPECT_EQ(readRaw("../decoy"), "untouched");

  // A FIFO would block a reader or a writer: it is neither read nor written.
  std::filesystem::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(Writer::reopen(dir, id).second.error, "it is not a regular file");
  EXPECT_EQ(loadSession(dir, id).error, "it is not a regular file");

  // Nor is the folder taken through a link.
  std::filesystem::remove_all(sessions());
  std::filesystem::create_directories(home + "/elsewhere");
  ASSERT_EQ(::symlink((home + "/elsewhere").c_str(), sessions().c_str()), 0);
  EXPECT_FALSE(Writer::create(dir, id).second.ok());
  EXPECT_TRUE(std::filesystem::is_empty(home + "/elsewhere"));
}

TEST_F(SessionFile, AFileLargerThanTheCapIsNotRead) {
  ASSERT_TRUE(Writer::create(dir, id).first.append(encodeHeader(header, "")).ok());
  ASSERT_EQ(::truncate(file().c_str(), static_cast<off_t>(maxFileBytes) + 1), 0);
  EXPECT_EQ(loadSession(dir, id).error, "it is larger than 64 MiB");
  EXPECT_EQ(loadHeader(dir, id), header) << "the header alone is still read";
}

// A first line over 4 MiB is not read, as the README says: a file that is
// one long line (all within the 64 MiB cap) is refused before any of it is
// decoded.
TEST_F(SessionFile, AFirstLineOverFourMiBIsNotRead) {
  std::string longHeader = encodeHeader(header, "");
  longHeader.insert(longHeader.rfind('}'), ",\"pad\":\"" + std::string(maxHeaderBytes, 'x') + "\"");
  ASSERT_TRUE(Writer::create(dir, id).first.append(longHeader).ok());
  EXPECT_EQ(loadSession(dir, id).error, "its first line is longer than 4 MiB");
}

// Like ssh with a key: a session file that others may write, or that
// another user owns, is refused (its steps would be sent as ours).
TEST_F(SessionFile, AFileOthersMayWriteOrOwnIsRefused) {
  ASSERT_TRUE(Writer::create(dir, id).first.append(encodeHeader(header, "")).ok());
  struct Case {
    mode_t mode;
    std::string error;
  };
  const Case cases[] = {
      {0666, "its permissions 0666 are too open: others may write it (chmod 600)"},
      {0620, "its permissions 0620 are too open: others may write it (chmod 600)"},
      {0602, "its permissions 0602 are too open: others may write it (chmod 600)"},
      {0644, ""},
      {0600, ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(file().c_str(), c.mode), 0);
    EXPECT_EQ(loadSession(dir, id).error, c.error) << std::oct << c.mode;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
  ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
  EXPECT_EQ(loadSession(dir, id).error, "it belongs to another user (uid 65534)");
}

TEST_F(SessionFile, AMissingOrForeignFileSaysWhy) {
  EXPECT_EQ(loadSession(dir, id).error, "No such file or directory");
  ASSERT_TRUE(Writer::create(dir, id).first.append("not a header\n").ok());
  EXPECT_EQ(loadSession(dir, id).error, "its first line does not describe a session");
  std::filesystem::remove(file());
  ASSERT_TRUE(Writer::create(dir, id).first.append(encodeHeader({.id = "ffffffffffff"}, "")).ok());
  EXPECT_EQ(loadSession(dir, id).error, "its first line names another session");
  EXPECT_FALSE(loadHeader(dir, id).has_value());
}

TEST_F(SessionFile, OnlyNamesOfSessionFilesAreListed) {
  std::filesystem::create_directories(sessions());
  for (const char* name : {"00aa11bb22cc.jsonl", "ffffffffffff.jsonl", "notes.txt",
                           "00AA11BB22CC.jsonl", "0123.jsonl", ".00aa11bb22cc.jsonl.tmp"})
    writeRaw(std::string("sessions/") + name, "");
  auto ids = storedIDs(dir);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"00aa11bb22cc", "ffffffffffff"}));
}

// Appends `rec`'s line given in pieces, as the session journal does.
SaveResult appendInPieces(Writer& w, const ChatMsg& rec) {
  return w.append([&](const PutPiece& put) { writeLine(rec, "", put); });
}

// A line that fails part-way, as on a full disk, whether it went in one
// write or in several, is cut off whole and the failure says how much fit.
TEST_F(SessionFile, ALineThatDoesNotFitIsCutBackWhole) {
  struct Case {
    size_t textBytes;
    rlim_t room;  // bytes that fit past the header
    bool inPieces;
  };
  for (const Case c : {Case{1000, 10, false}, Case{300000, 100000, true}}) {
    std::filesystem::remove(file());
    auto [w, opened] = Writer::create(dir, id);
    ASSERT_TRUE(w.append(encodeHeader(header, "")).ok());
    const auto before = std::filesystem::file_size(file());
    // A child with a file size limit just past the header.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlim_t limit = before + c.room;
      struct rlimit lim {limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      const ChatMsg rec{.kind = MsgKind::assistant, .text = std::string(c.textBytes, 'x')};
      const SaveResult r =
          c.inPieces ? appendInPieces(w, rec) : w.append(encodeLine(rec, ""));
      ::_exit(!r.ok() && r.error.starts_with("only " + std::to_string(c.room) + " of ") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failure says how much fit";
    EXPECT_EQ(std::filesystem::file_size(file()), before) << "the torn part is cut off";
    EXPECT_TRUE(w.append(encodeLine(HistRec{"user", "next"}, "")).ok());
    const Loaded back = loadSession(dir, id);
    ASSERT_TRUE(back.session.has_value());
    EXPECT_EQ(back.session->history, (std::vector<HistRec>{{"user", "next"}}));
    EXPECT_EQ(back.session->skipped, 0);
  }
}

// A full disk when the session's first line is written: once space is back,
// the next line finds the file empty and writes the header before itself,
// so the session can be resumed. On a real tmpfs, filled to the last byte.
TEST_F(SessionFile, AHeaderThatDidNotFitIsWrittenBeforeTheNextLine) {
  std::filesystem::create_directories(sessions());
  const auto result = testsupport::onSmallTmpfs(sessions(), 64 * 1024, [&] {
    if (!testsupport::fillUp(sessions(), "filler")) return 1;
    auto [w, opened] = Writer::create(dir, id, encodeHeader(header, ""));
    if (!opened.ok()) return 2;
    if (w.append(encodeLine(HistRec{"user", "lost"}, "")).ok()) return 3;
    if (std::filesystem::file_size(file()) != 0) return 4;
    std::filesystem::remove(sessions() + "/filler");
    if (!w.append(encodeLine(HistRec{"user", "kept"}, "")).ok()) return 5;
    if (!w.append(encodeLine(HistRec{"assistant", "also"}, "")).ok()) return 6;
    const Loaded back = loadSession(dir, id);
    if (!back.session || back.session->header != header) return 7;
    if (back.session->history != std::vector<HistRec>{{"user", "kept"}, {"assistant", "also"}})
      return 8;
    return 0;
  });
  if (!result) GTEST_SKIP() << "no user namespaces here to mount a small tmpfs";
  EXPECT_EQ(*result, 0) << "1 fill, 2 create, 3 the full disk took the line, 4 a torn line "
                           "stayed, 5-6 lines after, 7 header, 8 history";
}

// Two writers of one session, each appending long lines written in many
// pieces at the same time: every line reads back whole.
TEST_F(SessionFile, LongLinesOfTwoWritersNeverMix) {
  ASSERT_TRUE(Writer::create(dir, id).first.append(encodeHeader(header, "")).ok());
  constexpr int perWriter = 12;
  pid_t pids[2];
  for (int k = 0; k < 2; ++k) {
    pids[k] = ::fork();
    ASSERT_GE(pids[k], 0);
    if (pids[k] == 0) {
      auto [w, opened] = Writer::reopen(dir, id);
      bool ok = opened.ok();
      // Escaped to six bytes each, so a line runs to about 1.2 MB.
      const ChatMsg rec{.kind = MsgKind::assistant, .text = std::string(200000, k == 0 ? '\x01' : '\x02')};
      // A writer may give up on the other's lock after its bounded wait on a
      // slow machine; what it reports written must be there, whole.
      int written = 0;
      for (int n = 0; n < perWriter; ++n) written += appendInPieces(w, rec).ok() ? 1 : 0;
      ::_exit(ok ? written : 100);
    }
  }
  size_t written = 0;
  for (const pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= perWriter) << "the file did not open";
    written += static_cast<size_t>(WEXITSTATUS(status));
  }
  EXPECT_GT(written, 0u);
  const Loaded back = loadSession(dir, id);
  ASSERT_TRUE(back.session.has_value()) << back.error;
  EXPECT_EQ(back.session->skipped, 0) << "no line was broken into by the other writer";
  EXPECT_EQ(back.session->entries.size(), written);
}

// Another holder of the file's lock (a second copy stopped part-way through a
// line, or any process of the user) must not freeze the writer: the journal
// writes from the interface's loop. The append runs in a child bounded by an
// alarm; being ended by it means the append never returned.
TEST_F(SessionFile, AHeldLockDoesNotFreezeTheWriter) {
  auto [w, opened] = Writer::create(dir, id);
  ASSERT_TRUE(w.append(encodeHeader(header, "")).ok());
  const int other = ::open(file().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(3);
    const SaveResult r = w.append(encodeLine(HistRec{"user", "hello"}, ""));
    ::_exit(!r.ok() && r.error.find("locked") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(other);
  EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      << "the append waited for the other holder's lock without end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failure is told";
}

// A line whose pieces stop coming (the producer throws, as on a failed
// allocation) leaves neither a torn line nor the file locked.
TEST_F(SessionFile, ALineWhosePiecesFailLeavesNoTornLineAndNoLock) {
  auto [w, opened] = Writer::create(dir, id);
  ASSERT_TRUE(w.append(encodeHeader(header, "")).ok());
  const auto before = std::filesystem::file_size(file());
  try {
    w.append([](const PutPiece& put) {
      put("{\"type\":\"entry\",\"kind\":\"assistant\",\"text\":\"");
      put(std::string(200000, 'x'));
      throw std::bad_alloc();
    });
  } catch (const std::bad_alloc&) {
  }
  EXPECT_EQ(std::filesystem::file_size(file()), before) << "a torn line was left";
  const int other = ::open(file().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the file is still locked";
  ::close(other);
}

// A second copy going on with the session while a long line is being
// written in pieces must not take the part written so far for a line cut
// short by a crash and end it: its line break would land after the
// finished line, and the empty line it leaves reads back as a damaged one.
TEST_F(SessionFile, GoingOnWhileALongLineIsWrittenLeavesNoEmptyLine) {
  auto [w, opened] = Writer::create(dir, id);
  ASSERT_TRUE(w.append(encodeHeader(header, "")).ok());
  int status = -1;
  const SaveResult r = w.append([&](const PutPiece& put) {
    put("{\"type\":\"entry\",\"kind\":\"assistant\",\"text\":\"");
    put(std::string(100000, 'x'));  // the first 64 KB are in the file now
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(10);
      auto [again, reopened] = Writer::reopen(dir, id);
      ::_exit(reopened.ok() ? 0 : 1);
    }
    if (pid > 0) ::waitpid(pid, &status, 0);
    put("\"}\n");
  });
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other copy went on";
  const Loaded back = loadSession(dir, id);
  ASSERT_TRUE(back.session.has_value()) << back.error;
  EXPECT_EQ(back.session->entries.size(), 1u);
  EXPECT_EQ(back.session->skipped, 0) << "an empty line was left after the long one";
}

}  // namespace
}  // namespace sessionlog
