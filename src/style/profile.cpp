// Adapting styled text to what one terminal shows: colours rewritten inside
// their SGR sequences, hyperlinks dropped, everything else passed through.
#include <array>
#include <charconv>
#include <vector>

#include "style/sgr.h"
#include "style/style.h"
#include "style/text.h"

namespace style {

namespace {

// The nearest of the 256 takes a search of the palette; a screen uses few
// colours, so each thread keeps the latest answers.
int cached256(uint32_t rgb) {
  struct Slot {
    uint32_t key = 0xffffffff;  // never an rgb value
    int index = 0;
  };
  thread_local std::array<Slot, 256> slots;
  Slot& s = slots[(rgb ^ rgb >> 8 ^ rgb >> 16) & 0xff];
  if (s.key != rgb) s = {rgb, nearest256(rgb)};
  return s.index;
}

int number(std::string_view s) {
  int v = 0;
  const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  return err == std::errc() && end == s.data() + s.size() && v >= 0 && v <= 255 ? v : -1;
}

bool isColorParam(std::string_view p) {
  const int v = number(p);
  return (v >= 30 && v <= 39) || (v >= 40 && v <= 49) || (v >= 90 && v <= 97) ||
         (v >= 100 && v <= 107);
}

// The parameters of an SGR sequence with its colours adapted to `mode`.
// An extended colour is 38 or 48, then 5;n or 2;r;g;b.
std::vector<std::string_view> adaptParams(const std::vector<std::string_view>& in, ColorMode mode,
                                          std::vector<std::string>& made) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string_view p = in[i];
    const bool extended = (p == "38" || p == "48") && i + 1 < in.size();
    if (extended && in[i + 1] == "2" && i + 4 < in.size()) {
      const int r = number(in[i + 2]), g = number(in[i + 3]), b = number(in[i + 4]);
      i += 4;
      if (mode == ColorMode::none || r < 0 || g < 0 || b < 0) continue;
      const auto rgb = static_cast<uint32_t>(r << 16 | g << 8 | b);
      made.push_back(std::to_string(cached256(rgb)));
      out.insert(out.end(), {p, "5", made.back()});
    } else if (extended && in[i + 1] == "5" && i + 2 < in.size()) {
      if (mode != ColorMode::none) out.insert(out.end(), {p, in[i + 1], in[i + 2]});
      i += 2;
    } else if (mode == ColorMode::none &&
               (isColorParam(p) || p.starts_with("38:") || p.starts_with("48:"))) {
      continue;
    } else {
      out.push_back(p);
    }
  }
  return out;
}

// One SGR sequence for `mode`; empty when nothing of it is left.
void appendSgr(std::string& out, std::string_view seq, ColorMode mode) {
  const std::string_view body = seq.substr(2, seq.size() - 3);
  if (body.empty()) {
    out.append(seq);
    return;
  }
  std::vector<std::string_view> params;
  for (size_t from = 0;;) {
    const size_t semi = body.find(';', from);
    params.push_back(body.substr(from, semi - from));
    if (semi == std::string_view::npos) break;
    from = semi + 1;
  }
  // Reserved up front: the views below point into these strings.
  std::vector<std::string> made;
  made.reserve(params.size());
  const std::vector<std::string_view> kept = adaptParams(params, mode, made);
  if (kept.empty()) return;
  out += "\x1b[";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += ';';
    out.append(kept[i]);
  }
  out += 'm';
}

}  // namespace

std::string adapt(std::string_view text, const Profile& profile) {
  if ((profile.colors == ColorMode::trueColor && profile.links) ||
      text.find('\x1b') == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t i = text.find('\x1b'); i != std::string_view::npos; i = text.find('\x1b', from)) {
    out.append(text.substr(from, i - from));
    const std::string_view seq = text.substr(i, escapeLength(text, i));
    from = i + seq.size();
    if (sgr::linkKind(seq) != sgr::Link::none) {
      if (profile.links) out.append(seq);
    } else if (sgr::isSgr(seq) && profile.colors != ColorMode::trueColor) {
      appendSgr(out, seq, profile.colors);
    } else {
      out.append(seq);
    }
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace style
