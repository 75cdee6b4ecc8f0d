// What outside text can do to the screen, tried on the real program: quote
// the key in pieces, hide or reorder text with invisible characters, and
// flood the program with a reply far larger than it will keep.
#include "e2e_harness.h"

namespace e2e {
namespace {

class Guard : public Session {};

// Characters that show as nothing or turn the text around show as
// placeholders, and never reach the terminal themselves.
TEST_F(Guard, InvisibleAndReorderingCharactersShowAsPlaceholders) {
  const std::string rlo = "\xe2\x80\xae";   // U+202E
  const std::string zwsp = "\xe2\x80\x8b";  // U+200B
  const std::string fsi = "\xe2\x81\xa8";   // U+2068
  service.push(standin::chatReply("Odd Names").forTitle());
  service.push(standin::textStream({"Open invoice" + rlo + "gnp.exe now; r" + zwsp + "m is " + fsi +
                                    "safe."},
                                   5)
                   .forTurn());
  startSignedIn(80, 24);
  send("list the files");
  ASSERT_TRUE(waitText("Open invoice\xef\xbf\xbdgnp.exe now; r\xef\xbf\xbdm is \xef\xbf\xbdsafe."))
      << screenText();
  for (const auto& c : {rlo, zwsp, fsi})
    EXPECT_EQ(proc.output().find(c), std::string::npos) << "a format character reached the terminal";
  type(key::ctrlC);
  expectExitAndRestored();
}

}  // namespace
}  // namespace e2e
