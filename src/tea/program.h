// The model–update–view program: one loop owns the model; every other thread
// only posts messages.
//
// A Model provides:
//   tea::Cmd<Msg> Init();                  // start commands
//   tea::Cmd<Msg> Update(const Msg& msg);  // changes the model in place
//   std::string View() const;              // the whole screen, rows split by "\n"
#pragma once

#include <optional>
#include <string>

#include "tea/cmd.h"
#include "tea/msg.h"

namespace tea {

struct Options {
  bool altScreen = true;        // use the alternate screen while running
  bool mouseCellMotion = true;  // presses, releases, wheel and drags (modes 1002 + 1006)
  bool bracketedPaste = true;
  int inFd = 0;
  int outFd = 1;
  int maxFps = 60;
};

}  // namespace tea
