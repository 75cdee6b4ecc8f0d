// Text from outside the program (a model's name or description from
// config.json or from the service) made harmless where it is read, for
// every place that shows it: nothing in it can drive the terminal, hide or
// turn text around.
#pragma once

#include <string>
#include <string_view>

// Whether a terminal draws `cp` as nothing or lets it reorder what follows:
// format characters (bidirectional controls, zero-width spaces and joiners),
// every default-ignorable code point (the combining grapheme joiner,
// variation selectors, Hangul fillers…) and the line and paragraph
// separators U+2028 and U+2029.
bool hiddenOrReordering(char32_t cp);

// `s` for a field shown on one row: C0 controls and DEL in caret notation
// ("^[" for ESC, "^J" for a line feed), and C1 controls, bytes that are not
// UTF-8 and every `hiddenOrReordering` code point as U+FFFD. Other text is
// kept byte for byte.
std::string shownText(std::string_view s);
