/*
 * Turns a terminal frame into a text picture and compares it with a stored one. screenPicture
 * replays the frame's bytes through an emulated screen and appends the quoted rows; compareGolden
 * then either writes that text to the path from goldenPath or reads the file back and hands both
 * texts to pictureDiff. An empty string means success throughout, so a test can print any other
 * result as its failure message.
 */
#include "golden.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vterm_screen.h"

namespace testsupport {

namespace {

bool updating() {
  const char* v = std::getenv("VELMAR_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

// The views point into `s`, which must outlive them. A final newline yields one more, empty line:
// "a\n" gives "a" and "", so pictures that differ only in that newline still differ in line count.
std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) nl = s.size();
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::string quoteControls(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (char ch : s) {
    // Where char is signed, UTF-8 bytes are negative and would pass the test for values below
    // 0x20; unsigned, they are kept as they are.
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x1b)
      out += "\\e";
    else if (c == '\\')
      out += "\\\\";
    else if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\x{:02x}", c);
    else
      out += ch;
  }
  return out;
}

std::string screenPicture(std::string_view bytes, const std::vector<std::string>& rows, int width,
                          int height) {
  VtermScreen screen(height, width);
  screen.feed(bytes);
  std::string out = fmt::format("screen {}x{}\n", width, height);
  for (int r = 0; r < height; ++r) out += "|" + screen.row(r) + "\n";
  out += fmt::format("rows {}\n", rows.size());
  for (const auto& row : rows) out += "|" + quoteControls(row) + "\n";
  return out;
}

std::string goldenPath(std::string_view suite, std::string_view name) {
  return fmt::format("{}/tests/testdata/{}/{}.golden", VELMAR_SOURCE_DIR, suite, name);
}

std::string pictureDiff(std::string_view want, std::string_view got, int maxLines) {
  if (want == got) return "";
  const auto a = lines(want);
  const auto b = lines(got);
  std::string out;
  int shown = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string_view x = i < a.size() ? a[i] : "(none)";
    const std::string_view y = i < b.size() ? b[i] : "(none)";
    // Both bounds are checked so that a stored line reading "(none)" is not taken as equal to a
    // missing one.
    if (i < a.size() && i < b.size() && x == y) continue;
    if (shown == maxLines) {
      out += "  …\n";
      break;
    }
    ++shown;
    out += fmt::format("line {}\n  want {}\n  got  {}\n", i + 1, x, y);
  }
  if (a.size() != b.size()) out += fmt::format("want {} lines, got {}\n", a.size(), b.size());
  return out;
}

std::string compareGolden(std::string_view suite, std::string_view name, std::string_view actual) {
  const std::string path = goldenPath(suite, name);
  if (updating()) {
    // The first picture of a new suite has no directory yet, and the stream would not create it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return "";
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return "no picture at " + path + "; run with VELMAR_UPDATE_GOLDEN=1 to write it";
  std::stringstream want;
  want << in.rdbuf();
  const std::string diff = pictureDiff(want.str(), actual);
  if (diff.empty()) return "";
  return path + " differs:\n" + diff +
         "if the new screen is right, run with VELMAR_UPDATE_GOLDEN=1 and review the change";
}

}  // namespace testsupport
