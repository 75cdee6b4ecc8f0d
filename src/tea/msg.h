// Messages that the runtime itself delivers to a program: keys, mouse events
// and window sizes. The application's message type must be constructible
// from each of them.
#pragma once

#include <string>

namespace tea {

// Key type of a key that carries typed (or pasted) characters in `runes`.
inline constexpr const char* keyRunes = "runes";

struct KeyMsg {
  // The key's name: "enter", "backspace", "esc", "tab", "shift+tab", "up",
  // "down", "left", "right", "home", "end", "pgup", "pgdown", "delete",
  // "insert", "ctrl+a" … "ctrl+z", "f1" … "f12", " " for the space bar, or
  // keyRunes for a character key.
  std::string type;
  std::string runes;  // the characters of a character key (UTF-8), else empty
  bool alt = false;
  bool paste = false;  // the whole bracketed paste, line breaks included
};

enum class MouseAction { press, release, motion };

struct MouseMsg {
  int x = 0;  // column, from 0
  int y = 0;  // row, from 0
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
  MouseAction action = MouseAction::press;
  // "left", "middle", "right", "wheel up", "wheel down" or "none".
  std::string button = "none";
};

struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

}  // namespace tea
