// The terminal while a program runs on it: raw mode and the screen modes.
// Every mode switched on pushes its own undo, and restore() runs the undos in
// reverse, so every way out leaves the terminal as it was found. The same
// undo bytes are kept ready for the crash handler.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace term {

struct Size {
  int width = 0;
  int height = 0;
};

class Terminal {
 public:
  Terminal(int inFd, int outFd) : in_(inFd), out_(outFd) {}
  ~Terminal() { restore(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Checks that the input is a terminal, keeps its settings and switches it
  // to raw mode. An error text when it cannot.
  std::optional<std::string> open();

  void enterAltScreen();
  void hideCursor();
  // Presses, releases, wheel and drags, in the SGR encoding.
  void enableMouse();
  void enableBracketedPaste();

  bool inAltScreen() const { return altScreen_; }
  // The window size; 80×24 when the terminal does not say.
  Size size() const;
  // Writes all of `bytes`; false when the terminal is gone.
  bool write(std::string_view bytes);

  // Runs every undo, newest first. Safe to call more than once.
  void restore();

 private:
  struct Undo {
    std::string bytes;      // written to the output
    bool settings = false;  // puts the saved termios back
  };
  void push(std::string_view on, std::string off);
  void publish();

  int in_;
  int out_;
  termios saved_{};
  bool altScreen_ = false;
  bool cursorHidden_ = false;
  bool mouse_ = false;
  bool paste_ = false;
  std::vector<Undo> undo_;
};

// The mode switches, shared with the tests.
namespace seq {
inline constexpr std::string_view altScreenOn = "\x1b[?1049h";
inline constexpr std::string_view altScreenOff = "\x1b[?1049l";
inline constexpr std::string_view cursorHide = "\x1b[?25l";
inline constexpr std::string_view cursorShow = "\x1b[?25h";
inline constexpr std::string_view mouseOn = "\x1b[?1002h\x1b[?1006h";
inline constexpr std::string_view mouseOff = "\x1b[?1002l\x1b[?1006l";
inline constexpr std::string_view pasteOn = "\x1b[?2004h";
inline constexpr std::string_view pasteOff = "\x1b[?2004l";
}  // namespace seq

}  // namespace term
