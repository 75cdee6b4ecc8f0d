// Messages that the runtime itself delivers to a program: keys, mouse events
// and window sizes. The application's message type must be constructible
// from each of them.
#pragma once

#include <string>

#include "term/input.h"

namespace tea {

// Keys and mouse events reach the program as the input decoder reads them.
using KeyMsg = term::Key;
using MouseMsg = term::Mouse;
using term::MouseAction;

// Key type of a key that carries typed (or pasted) characters in `runes`.
inline constexpr const char* keyRunes = term::runesType;

struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

}  // namespace tea
