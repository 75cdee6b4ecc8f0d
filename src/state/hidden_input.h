// The API key is a secret: while it is typed at the sign-in prompt, the
// terminal does not echo it.
#pragma once

// While it lives, input typed on the terminal on standard input is not
// echoed; lines are still edited and ended by the terminal as usual. A
// signal that ends the program meanwhile gives the echo back first, and so
// does ctrl+z for as long as the program is stopped. Does nothing when
// standard input is not a terminal.
class HiddenInput {
 public:
  HiddenInput();
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

  // Whether the echo is off, so that the line end the user typed was not
  // shown either.
  bool active() const { return active_; }

 private:
  static void restoreHandlers();
  bool active_ = false;
};
