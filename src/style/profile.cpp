// Adapting styled text to what one terminal shows: colours rewritten inside
// their SGR sequences, hyperlinks dropped, everything else passed through.
#include <array>
#include <charconv>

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
  Slot& s = slots[(rgb * 2654435761u) >> 24];
  if (s.key != rgb) s = {rgb, nearest256(rgb)};
  return s.index;
}

// A channel or palette index: 0 to 255, nothing else.
int byteValue(std::string_view s) {
  int v = 0;
  const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  return err == std::errc() && end == s.data() + s.size() && v >= 0 && v <= 255 ? v : -1;
}

bool isColorParam(std::string_view p) {
  const int v = byteValue(p);
  return (v >= 30 && v <= 39) || (v >= 40 && v <= 49) || (v >= 90 && v <= 97) ||
         (v >= 100 && v <= 107);
}

// Reads the parameters of an SGR sequence one at a time, split at `sep`.
class Params {
 public:
  Params(std::string_view body, char sep) : rest_(body), sep_(sep) {}
  bool next(std::string_view& p) {
    if (done_) return false;
    const size_t at = rest_.find(sep_);
    p = rest_.substr(0, at);
    if (at == std::string_view::npos)
      done_ = true;
    else
      rest_.remove_prefix(at + 1);
    return true;
  }

 private:
  std::string_view rest_;
  char sep_;
  bool done_ = false;
};

// Parameters written out with ';' between them.
class ParamWriter {
 public:
  explicit ParamWriter(std::string& out) : out_(out) {}
  void put(std::string_view p) {
    if (any_) out_ += ';';
    out_.append(p);
    any_ = true;
  }
  bool any() const { return any_; }

 private:
  std::string& out_;
  bool any_ = false;
};

// `which` (38 or 48) with the entry of the 256 nearest to r, g, b.
void putNearest(std::string_view which, int r, int g, int b, ParamWriter& w) {
  w.put(which);
  w.put("5");
  w.put(std::to_string(cached256(static_cast<uint32_t>(r << 16 | g << 8 | b))));
}

// An extended colour, `which` (38 or 48) followed in `in` by 5;n or 2;r;g;b,
// written for `mode`. A colour that is cut short or unknown is dropped whole,
// so none of its numbers is read as an attribute of its own.
void putExtended(std::string_view which, Params& in, ColorMode mode, ParamWriter& w) {
  std::string_view kind, a, b, c;
  if (!in.next(kind)) return;
  if (kind == "5") {
    if (in.next(a) && byteValue(a) >= 0 && mode != ColorMode::none) {
      w.put(which);
      w.put("5");
      w.put(a);
    }
    return;
  }
  if (kind != "2" || !in.next(a) || !in.next(b) || !in.next(c)) return;
  const int r = byteValue(a), g = byteValue(b), bl = byteValue(c);
  if (mode == ColorMode::ansi256 && r >= 0 && g >= 0 && bl >= 0) putNearest(which, r, g, bl, w);
}

// The same colour in its one-parameter form, "38:5:n" or "38:2:[id]:r:g:b";
// any other shape is dropped.
void putColonColor(std::string_view param, ColorMode mode, ParamWriter& w) {
  std::array<std::string_view, 7> f;
  size_t n = 0;
  Params in(param, ':');
  for (std::string_view p; n < f.size() && in.next(p);) f[n++] = p;
  if (n == 3 && f[1] == "5") {
    if (byteValue(f[2]) >= 0 && mode != ColorMode::none) w.put(param);
    return;
  }
  if (f[1] != "2" || (n != 5 && n != 6) || mode != ColorMode::ansi256) return;
  const size_t first = n - 3;  // after the colour space id, when there is one
  const int r = byteValue(f[first]), g = byteValue(f[first + 1]), b = byteValue(f[first + 2]);
  if (r >= 0 && g >= 0 && b >= 0) putNearest(f[0], r, g, b, w);
}

// One SGR sequence for `mode`; nothing when none of it is left.
void appendSgr(std::string& out, std::string_view seq, ColorMode mode) {
  const std::string_view body = seq.substr(2, seq.size() - 3);
  if (body.empty()) {
    out.append(seq);
    return;
  }
  const size_t start = out.size();
  out += "\x1b[";
  ParamWriter w(out);
  Params in(body, ';');
  for (std::string_view p; in.next(p);) {
    if (p == "38" || p == "48")
      putExtended(p, in, mode, w);
    else if (p.starts_with("38:") || p.starts_with("48:"))
      putColonColor(p, mode, w);
    else if (mode != ColorMode::none || !isColorParam(p))
      w.put(p);
  }
  if (w.any())
    out += 'm';
  else
    out.resize(start);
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
    // A lone ESC starts no sequence here, but with the one after it gone it
    // would start one with the text that follows.
    if (seq.size() == 1) continue;
    if (seq.starts_with("\x1b]8;")) {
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
