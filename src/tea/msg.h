// Messages that the runtime itself delivers to a program: keys, mouse events
// and window sizes. The application's message type must be constructible
// from each of them.
#pragma once

#include <string>

#include "term/input.h"

namespace tea {

// Keys reach the program as the input decoder reads them.
using KeyMsg = term::Key;
using term::MouseAction;

// A mouse event as the decoder reads it, with the tag that the frame last
// written gave the row it happened on (see Frame): the update learns what was
// on screen under the pointer without keeping the screen itself.
struct MouseMsg : term::Mouse {
  std::string rowTag;
};

// Key type of a key that carries typed (or pasted) characters in `runes`.
inline constexpr const char* keyRunes = term::runesType;

struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

}  // namespace tea
