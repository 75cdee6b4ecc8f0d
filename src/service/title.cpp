#include "service/title.h"

#include <utility>
#include <vector>

#include "service/stream.h"
#include "state/redact.h"
#include "text/utf8.h"

namespace {

constexpr size_t titleTextLimit = 2000;
constexpr size_t titleWordLimit = 6;
constexpr size_t titleCodePointLimit = 48;

// Characters trimmed from both ends of a title: what models wrap titles in.
bool titleEdge(char32_t cp) {
  switch (cp) {
    case ' ':
    case '\t':
    case '"':
    case '\'':
    case '`':
    case '*':
    case '.':
    case ':':
    case '-':
    case 0x2014:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string cleanTitle(std::string_view raw) {
  std::string_view s = utf8::trimSpace(raw);
  if (size_t nl = s.find('\n'); nl != std::string_view::npos) s = s.substr(0, nl);
  if (size_t brace = s.find('{'); brace != std::string_view::npos) s = s.substr(0, brace);
  while (!s.empty()) {
    const utf8::Rune r = utf8::decodeRune(s);
    if (!titleEdge(r.cp)) break;
    s.remove_prefix(r.len);
  }
  while (!s.empty()) {
    const utf8::Rune r = utf8::lastRune(s);
    if (!titleEdge(r.cp)) break;
    s.remove_suffix(r.len);
  }

  // Words: runs between white space, kept up to the limit.
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decodeRune(s, i);
    if (utf8::isSpace(r.cp)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += r.len;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  if (words.size() > titleWordLimit) words.resize(titleWordLimit);
  std::string title;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) title += ' ';
    title += words[i];
  }

  size_t at = 0;
  for (size_t count = 0; at < title.size() && count < titleCodePointLimit; ++count)
    at += utf8::decodeRune(title, at).len;
  if (at < title.size())
    title = std::string(utf8::trimSpace(std::string_view(title).substr(0, at)));
  return title;
}

namespace service {

std::string titleText(std::string_view text) {
  std::string_view t = utf8::trimSpace(text);
  // A byte cut; a character split here goes out as replacement characters.
  return std::string(t.substr(0, titleTextLimit));
}

void nameSession(const std::string& text, std::string_view model, const Settings& settings,
                 const Sink& sink, std::stop_token stop) {
  std::optional<std::string> answer = titleExchange(titleText(text), model, settings, stop);
  if (!answer) return;
  // Masked before the title is cut to length, which could leave a piece.
  std::string title = cleanTitle(maskKeyRuns(*answer, settings.key));
  if (!title.empty()) sink(SessTitleMsg{title});
}

}  // namespace service
