// Helpers shared by the transcript tests.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

#include "style/style.h"

namespace uitest {

inline std::vector<std::string> stripAll(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(style::stripAnsi(r));
  return out;
}

inline std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Why `row` is not safe to send to the terminal as one row of `width`
// cells, or empty when it is: no line break, no raw control byte in its
// text, escape sequences limited to colour and attribute changes and
// hyperlinks that the row itself closes.
inline std::string rowFault(const std::string& row, int width) {
  if (row.find('\n') != std::string::npos) return "holds a line break";
  if (style::displayWidth(row) > width)
    return "is " + std::to_string(style::displayWidth(row)) + " cells wide";
  bool linkOpen = false;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] != '\x1b') continue;
    static const RE2 sgr("\x1b\\[[0-9;:]*m");
    static const RE2 link("\x1b\\]8;[^;\x1b]*;([!-~]*)\x1b\\\\");
    re2::StringPiece rest(row.data() + i, row.size() - i);
    std::string url;
    if (RE2::Consume(&rest, link, &url)) {
      if (linkOpen == !url.empty()) return "opens a hyperlink inside another or closes none";
      linkOpen = !url.empty();
    } else if (!RE2::Consume(&rest, sgr)) {
      return "holds a non-colour escape sequence";
    }
    i = static_cast<size_t>(rest.data() - row.data()) - 1;
  }
  if (linkOpen) return "leaves a hyperlink open";
  for (unsigned char c : style::stripAnsi(row))
    if (c < 0x20 || c == 0x7F) return "holds a raw control byte";
  return "";
}

}  // namespace uitest
