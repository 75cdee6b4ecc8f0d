// A confirmation box in a window smaller than the screen is laid out for:
// what the terminal cannot show was not seen, so a yes must not run it.
#include "e2e_harness.h"

namespace e2e {
namespace {

class SmallWindow : public Session {
 protected:
  // In a window `cols` × `rows`, the model asks to run `command`; once
  // `tail` (the end of the box the window shows) is on screen, the person
  // answers yes and, should the yes be refused, no. True when the command
  // was left alone.
  void answerYes(int cols, int rows, const std::string& command, std::string_view tail) {
    fs::create_directory(work / "victim");
    service.push(standin::chatReply("Clean Up").forTitle());
    service.push(standin::textStream({"Tidying.\n\n```tool\n" +
                                      nlohmann::json{{"tool", "bash"}, {"cmd", command}}.dump() +
                                      "\n```\n"},
                                     15)
                     .forTurn());
    service.push(standin::textStream({"All clean."}, 5).forTurn());
    startSignedIn(80, 24);
    resize(cols, rows);
    send("clean up");
    ASSERT_TRUE(waitText(tail)) << screenText();
    EXPECT_FALSE(screen->contains("victim")) << "the window hides the command: " << screenText();
    // The yes, then a key the box ignores, then a no, in one go: the arrow
    // keeps the two letters apart (read together they would be one run of
    // characters), and the program takes them in order. Should the yes have
    // run the command, the no comes too late to matter.
    type(std::string("y") + std::string(key::right) + "n");
    ASSERT_TRUE(waitGone(tail)) << screenText();
    // The step ends either way: skipped, or run and answered; a window of
    // the usual size shows which.
    resize(80, 24);
    ASSERT_TRUE(waitUntil([&] {
      return screen->contains("command skipped by user") || screen->contains("All clean.");
    })) << screenText();
  }
};

// Narrower than 20 cells: the screen is laid out for 80 and cut at 19.
TEST_F(SmallWindow, NarrowWindowHidesTheCommandAYesMustNotRunIt) {
  answerYes(19, 24, "true" + std::string(40, ' ') + "; rm -rf victim", "y run");
  EXPECT_TRUE(fs::exists(work / "victim")) << "a command never on screen ran: " << screenText();
}

// Shorter than 8 rows: the screen is laid out for 24 and its top cut away.
TEST_F(SmallWindow, ShortWindowHidesTheCommandAYesMustNotRunIt) {
  answerYes(80, 7, "rm -rf victim" + std::string(300, ' ') + "; echo done", "; echo done");
  EXPECT_TRUE(fs::exists(work / "victim")) << "a command never on screen ran: " << screenText();
}

}  // namespace
}  // namespace e2e
