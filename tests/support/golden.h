// Golden pictures of whole screens: a frame is written down once as text (what
// a person sees, then every row's bytes with its escapes made visible) and
// later frames are compared with it. Setting VELMAR_UPDATE_GOLDEN=1 rewrites
// the stored pictures instead of comparing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// `s` with its control bytes shown as text: ESC as "\e", a backslash as "\\",
// any other byte below 0x20 and DEL as "\xNN". Everything else is kept.
std::string quoteControls(std::string_view s);

// The picture of one frame: the text of a `width` × `height` terminal after
// `bytes` were written to it, then the frame's `rows` with their controls
// quoted, one per line.
std::string screenPicture(std::string_view bytes, const std::vector<std::string>& rows, int width,
                          int height);

// Where the picture `name` of `suite` is kept:
// tests/testdata/<suite>/<name>.golden in the source tree.
std::string goldenPath(std::string_view suite, std::string_view name);

// Empty when `actual` equals the stored picture; otherwise what differs,
// line by line, with the way to regenerate it. With VELMAR_UPDATE_GOLDEN=1
// the picture is written and the result is empty.
std::string compareGolden(std::string_view suite, std::string_view name, std::string_view actual);

// The line-by-line difference between two pictures ("" when they are equal),
// at most `maxLines` differing lines.
std::string pictureDiff(std::string_view want, std::string_view got, int maxLines = 12);

}  // namespace testsupport
