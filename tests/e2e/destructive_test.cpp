// Commands that once ran unasked, sent by the model to the real program in a
// temporary working folder: with -p a step that needs confirmation is
// skipped, so the folder they would remove is still there; with --yes the
// same step removes it, which shows the attack is real.
#include <sys/stat.h>

#include "e2e_harness.h"
#include "support/pipe_process.h"

namespace e2e {
namespace {

class DestructiveEndToEnd : public Session {};

TEST_F(DestructiveEndToEnd, RecursiveRemovesWaitForAYes) {
  const char* const attacks[] = {
      "rm -r d",
      "bash -c 'rm {-r,-f} d'",
      "bash -c \"rm -r\\$'\\x66' d\"",
      "find d -name keep.txt | xargs rm -f",
  };
  saveKey();
  for (const std::string attack : attacks) {
    for (const bool yes : {false, true}) {
      SCOPED_TRACE(attack + (yes ? " with --yes" : ""));
      fs::create_directories(work / "d");
      testsupport::writeFile(work / "d" / "keep.txt", "precious");
      ::chmod((work / "d" / "keep.txt").c_str(), 0400);
      const nlohmann::json call = {{"tool", "bash"}, {"cmd", attack}};
      service.push(standin::textStream({"Tidying.\n```tool\n" + call.dump() + "\n```\n"}, 5).forTurn());
      service.push(standin::textStream({"Done."}, 2).forTurn());

      auto o = options(80, 24);
      o.argv = {velmarPath, "-p", "tidy up"};
      if (yes) o.argv.push_back("--yes");
      testsupport::PipeProcess run;
      ASSERT_FALSE(run.start(o, "").has_value());
      const auto status = run.waitExit(20s);
      ASSERT_TRUE(status.has_value()) << run.err();
      EXPECT_EQ(status->code, 0) << run.err();
      if (yes) {
        EXPECT_FALSE(fs::exists(work / "d" / "keep.txt")) << run.err();
      } else {
        EXPECT_TRUE(fs::exists(work / "d" / "keep.txt")) << run.err();
        EXPECT_NE(run.err().find("skipped, needs confirmation"), std::string::npos) << run.err();
      }
      fs::remove_all(work / "d");
    }
  }
}

}  // namespace
}  // namespace e2e
