// Key and mouse decoding. Sequences are first split by their shape (CSI, SS3,
// mouse, paste), then looked up in small tables; SS3 arrows and function
// keys share the CSI table, and xterm-style modifier parameters and the rxvt
// suffixes are folded into one modifier mask before the lookup.
#include "term/input.h"

#include <cstdint>
#include <map>
#include <utility>

#include "text/utf8.h"

namespace term {

namespace {

constexpr char esc = 0x1b;
constexpr std::string_view pasteEnd = "\x1b[201~";
// An unfinished sequence longer than this is noise; it is dropped.
constexpr size_t maxSequence = 4096;

constexpr unsigned modShift = 1, modAlt = 2, modCtrl = 4, modMeta = 8;

Key named(std::string type, bool alt = false) {
  Key k;
  k.type = std::move(type);
  k.alt = alt;
  return k;
}

Key runesKey(std::string text, bool alt = false) {
  Key k;
  k.type = runesType;
  k.runes = std::move(text);
  k.alt = alt;
  return k;
}

// Control bytes: what the keyboard sends for ctrl+letter and the few named
// keys that share those codes.
Key controlKey(unsigned char c, bool alt = false) {
  switch (c) {
    case 0x00:
      return named("ctrl+@", alt);
    case 0x08:
    case 0x7f:
      return named("backspace", alt);
    case 0x09:
      return named("tab", alt);
    case 0x0a:
      // What ctrl+j sends; the enter key sends a carriage return.
      return named("ctrl+j", alt);
    case 0x0d:
      return named("enter", alt);
    case 0x1b:
      return named("esc", alt);
    case 0x1c:
      return named("ctrl+\\", alt);
    case 0x1d:
      return named("ctrl+]", alt);
    case 0x1e:
      return named("ctrl+^", alt);
    case 0x1f:
      return named("ctrl+_", alt);
    default:
      return named(std::string("ctrl+") + static_cast<char>('a' + c - 1), alt);
  }
}

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// Pasted text as the program should see it: valid UTF-8 with "\n" line
// breaks (terminals send "\r" for them).
std::string cleanPaste(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\r') {
      out += '\n';
      i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    const utf8::Rune r = utf8::decodeRune(s, i);
    if (r.invalid())
      utf8::appendRune(out, utf8::replacementChar);
    else
      out.append(s.substr(i, r.len));
    i += r.len;
  }
  return out;
}

// Keys that end in a letter: CSI <letter> and SS3 <letter> (normalised to
// the CSI form), with an optional modifier parameter.
const std::map<char, std::string>& letterKeys() {
  static const std::map<char, std::string> table = {
      {'A', "up"},  {'B', "down"}, {'C', "right"}, {'D', "left"}, {'H', "home"},
      {'F', "end"}, {'P', "f1"},   {'Q', "f2"},    {'R', "f3"},   {'S', "f4"},
  };
  return table;
}

// Keys of the form CSI <number> ~ (and the rxvt forms ending in $ ^ @).
const std::map<int, std::string>& tildeKeys() {
  static const std::map<int, std::string> table = {
      {1, "home"}, {2, "insert"}, {3, "delete"}, {4, "end"},  {5, "pgup"}, {6, "pgdown"},
      {7, "home"}, {8, "end"},    {11, "f1"},    {12, "f2"},  {13, "f3"},  {14, "f4"},
      {15, "f5"},  {17, "f6"},    {18, "f7"},    {19, "f8"},  {20, "f9"},  {21, "f10"},
      {23, "f11"}, {24, "f12"},   {25, "f13"},   {26, "f14"}, {28, "f15"}, {29, "f16"},
      {31, "f17"}, {32, "f18"},   {33, "f19"},   {34, "f20"},
  };
  return table;
}

// SS3 forms that have no CSI twin: rxvt's ctrl+arrows and the keypad in
// application mode.
const std::map<char, Key>& ss3Keys() {
  static const std::map<char, Key> table = {
      {'a', named("ctrl+up")},   {'b', named("ctrl+down")}, {'c', named("ctrl+right")},
      {'d', named("ctrl+left")}, {'M', named("enter")},     {'j', runesKey("*")},
      {'k', runesKey("+")},      {'l', runesKey(",")},      {'m', runesKey("-")},
      {'n', runesKey(".")},      {'o', runesKey("/")},      {'X', runesKey("=")},
      {'p', runesKey("0")},      {'q', runesKey("1")},      {'r', runesKey("2")},
      {'s', runesKey("3")},      {'t', runesKey("4")},      {'u', runesKey("5")},
      {'v', runesKey("6")},      {'w', runesKey("7")},      {'x', runesKey("8")},
      {'y', runesKey("9")},
  };
  return table;
}

// A key name with its modifiers: ctrl and shift become part of the name,
// alt (and meta) the alt flag.
Key withMods(const std::string& base, unsigned mods) {
  std::string name;
  if (mods & modCtrl) name += "ctrl+";
  if (mods & modShift) name += "shift+";
  return named(name + base, (mods & (modAlt | modMeta)) != 0);
}

// xterm sends modifiers as 1 + a bit mask.
unsigned modsOf(int param) {
  return param > 1 ? static_cast<unsigned>(param - 1) : 0;
}

struct Csi {
  char prefix = 0;          // private marker such as '<', or 0
  std::vector<int> params;  // missing numbers count as -1
  std::string inter;        // intermediate bytes
  char final = 0;
};

std::vector<int> splitParams(std::string_view s) {
  std::vector<int> out;
  if (s.empty()) return out;
  int cur = -1;
  for (char c : s) {
    if (c == ';' || c == ':') {
      out.push_back(cur);
      cur = -1;
    } else if (c >= '0' && c <= '9') {
      cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
      if (cur > 100000) cur = 100000;
    } else {
      cur = -1;
    }
  }
  out.push_back(cur);
  return out;
}

int param(const Csi& csi, size_t i, int fallback) {
  return i < csi.params.size() && csi.params[i] >= 0 ? csi.params[i] : fallback;
}

Mouse mouseFromCode(int code, int x, int y, bool sgrRelease) {
  Mouse m;
  m.x = x < 0 ? 0 : x;
  m.y = y < 0 ? 0 : y;
  m.shift = code & 4;
  m.alt = code & 8;
  m.ctrl = code & 16;
  const bool motion = code & 32;
  const int low = code & 3;
  if (code & 64) {
    static const char* wheels[] = {"wheel up", "wheel down", "wheel left", "wheel right"};
    m.button = wheels[low];
  } else if (code & 128) {
    m.button = low == 0 ? "backward" : low == 1 ? "forward" : "none";
  } else {
    static const char* buttons[] = {"left", "middle", "right", "none"};
    m.button = buttons[low];
  }
  if (sgrRelease) {
    m.action = MouseAction::release;
  } else if (motion) {
    m.action = MouseAction::motion;
  } else if (low == 3 && !(code & 64)) {
    m.action = MouseAction::release;  // legacy encoding: a release names no button
  } else {
    m.action = MouseAction::press;
  }
  return m;
}

// A key sent with a Unicode code point and modifiers (CSI u, and xterm's
// modifyOtherKeys form CSI 27;mod;code~).
std::optional<Key> codepointKey(int code, unsigned mods) {
  const bool alt = mods & (modAlt | modMeta);
  switch (code) {
    case 13:
      return withMods("enter", mods);
    case 9:
      return (mods & modShift) ? named("shift+tab", alt) : withMods("tab", mods);
    case 127:
    case 8:
      return withMods("backspace", mods);
    case 27:
      return withMods("esc", mods);
    case 32:
      return (mods & modCtrl) ? named("ctrl+@", alt) : named(" ", alt);
    default:
      break;
  }
  if (code < 32 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return std::nullopt;
  if ((mods & modCtrl) && code >= 'a' && code <= 'z') {
    return named(std::string("ctrl+") + static_cast<char>(code), alt);
  }
  if ((mods & modCtrl) && code >= 'A' && code <= 'Z') {
    return named(std::string("ctrl+") + static_cast<char>(code - 'A' + 'a'), alt);
  }
  std::string s;
  utf8::appendRune(s, static_cast<char32_t>(code));
  return runesKey(s, alt);
}

// The event a complete CSI sequence stands for; nullopt for sequences that
// mean nothing here (they are dropped).
std::optional<Event> interpretCsi(const Csi& csi) {
  if (csi.prefix == '<') {
    if ((csi.final != 'M' && csi.final != 'm') || csi.params.size() != 3) return std::nullopt;
    if (csi.params[0] < 0 || csi.params[1] < 1 || csi.params[2] < 1) return std::nullopt;
    return mouseFromCode(csi.params[0], csi.params[1] - 1, csi.params[2] - 1, csi.final == 'm');
  }
  if (csi.prefix != 0) return std::nullopt;

  const char f = csi.final;
  if (f == '~' || f == '$' || f == '^' || f == '@') {
    if (!csi.inter.empty()) return std::nullopt;
    const int num = param(csi, 0, -1);
    if (num == 27 && f == '~') {  // modifyOtherKeys
      auto k = codepointKey(param(csi, 2, -1), modsOf(param(csi, 1, 1)));
      if (k) return *k;
      return std::nullopt;
    }
    auto it = tildeKeys().find(num);
    if (it == tildeKeys().end()) return std::nullopt;
    unsigned mods = modsOf(param(csi, 1, 1));
    if (f == '$') mods |= modShift;  // rxvt
    if (f == '^') mods |= modCtrl;
    if (f == '@') mods |= modCtrl | modShift;
    return withMods(it->second, mods);
  }
  if (!csi.inter.empty()) return std::nullopt;
  if (f == 'u') {
    auto k = codepointKey(param(csi, 0, -1), modsOf(param(csi, 1, 1)));
    if (k) return *k;
    return std::nullopt;
  }
  if (f == 'Z') {
    unsigned mods = modsOf(param(csi, 1, 1)) | modShift;
    return withMods("tab", mods);
  }
  if (f >= 'a' && f <= 'd' && csi.params.empty()) {  // rxvt shift+arrows
    static const char* arrows[] = {"up", "down", "right", "left"};
    return withMods(arrows[f - 'a'], modShift);
  }
  auto it = letterKeys().find(f);
  if (it == letterKeys().end()) return std::nullopt;
  // "CSI 1;5A" carries the modifier second; a lone number is no modifier.
  unsigned mods = csi.params.size() >= 2 ? modsOf(param(csi, 1, 1)) : 0;
  return withMods(it->second, mods);
}

void setAlt(Event& ev) {
  if (auto* k = std::get_if<Key>(&ev)) k->alt = true;
  if (auto* m = std::get_if<Mouse>(&ev)) m->alt = true;
}

}  // namespace

std::vector<Event> InputDecoder::feed(std::string_view bytes) {
  std::vector<Event> out;
  buf_.append(bytes);
  decode(out, false);
  return out;
}

std::optional<std::chrono::milliseconds> InputDecoder::waitLimit() const {
  if (pasting_) {
    if (paste_.empty() && buf_.empty()) return std::nullopt;
    return slowTimeout;
  }
  if (buf_.empty()) return std::nullopt;
  return buf_[0] == esc ? escTimeout : slowTimeout;
}

std::vector<Event> InputDecoder::expire() {
  std::vector<Event> out;
  if (pasting_) {
    // A stalled paste: give out what came so far but stay in paste mode, so
    // the rest still arrives as text and never as keys.
    if (paste_.empty()) {
      keepPaste(buf_);
      buf_.clear();
    }
    if (!paste_.empty()) {
      Key k = runesKey(cleanPaste(paste_));
      k.paste = true;
      out.push_back(std::move(k));
      paste_.clear();
    }
    return out;
  }
  decode(out, true);
  return out;
}

void InputDecoder::flushRunes(std::vector<Event>& out) {
  if (runes_.empty()) return;
  out.push_back(runesKey(std::move(runes_)));
  runes_.clear();
}

void InputDecoder::takePaste(std::vector<Event>& out, bool final) {
  auto end = buf_.find(pasteEnd);
  if (end != std::string::npos) {
    keepPaste(std::string_view(buf_).substr(0, end));
    buf_.erase(0, end + pasteEnd.size());
    pasting_ = false;
    if (std::exchange(pasteRefused_, false)) {
      Key k = named(pasteRefusedType);
      k.paste = true;
      out.push_back(std::move(k));
    } else if (!paste_.empty()) {
      Key k = runesKey(cleanPaste(paste_));
      k.paste = true;
      out.push_back(std::move(k));
    }
    paste_.clear();
    return;
  }
  // Keep back a tail that may be the start of the end marker.
  size_t keep = 0;
  if (!final) {
    for (size_t n = std::min(buf_.size(), pasteEnd.size() - 1); n > 0; --n) {
      if (pasteEnd.substr(0, n) == std::string_view(buf_).substr(buf_.size() - n)) {
        keep = n;
        break;
      }
    }
  }
  keepPaste(std::string_view(buf_).substr(0, buf_.size() - keep));
  buf_.erase(0, buf_.size() - keep);
}

void InputDecoder::keepPaste(std::string_view bytes) {
  if (!pasteRefused_ && paste_.size() + bytes.size() > pasteMost) {
    pasteRefused_ = true;
    std::string().swap(paste_);
  }
  if (!pasteRefused_) paste_.append(bytes);
}

void InputDecoder::decode(std::vector<Event>& out, bool final) {
  size_t i = 0;
  while (i < buf_.size()) {
    if (pasting_) {
      buf_.erase(0, i);
      i = 0;
      takePaste(out, final);
      if (pasting_) return;
      continue;
    }
    const auto c = static_cast<unsigned char>(buf_[i]);
    if (c == esc) {
      flushRunes(out);
      std::vector<Event> evs;
      size_t n = escape(i, final, evs);
      if (n == 0) break;
      for (auto& e : evs) out.push_back(std::move(e));
      i += n;
      continue;
    }
    if (isControl(c)) {
      flushRunes(out);
      out.push_back(controlKey(c));
      ++i;
      continue;
    }
    if (c == ' ') {
      flushRunes(out);
      out.push_back(named(" "));
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::decodeRune(buf_, i);
    if (r.invalid()) {
      if (!utf8::cutShort(buf_, i)) {
        ++i;  // not UTF-8: skip the byte
        continue;
      }
      if (!final) break;
      i = buf_.size();  // a character that never finished
      continue;
    }
    // C1 control characters are not typeable text.
    const bool c1 = r.cp >= 0x80 && r.cp < 0xa0;
    if (!c1) runes_.append(buf_, i, r.len);
    i += r.len;
  }
  flushRunes(out);
  buf_.erase(0, i);
}

size_t InputDecoder::escape(size_t pos, bool final, std::vector<Event>& out) {
  const size_t n = buf_.size();
  if (pos + 1 >= n) {
    if (!final) return 0;
    out.push_back(named("esc"));
    return 1;
  }
  switch (buf_[pos + 1]) {
    case '[':
      return csiSequence(pos, final, out);
    case 'O':
      return ss3Sequence(pos, final, out);
    case esc:
      return escRun(pos, final, out);
    default:
      return altKey(pos, final, out);
  }
}

// ESC [ …: a control sequence, the legacy mouse report or a Linux console
// function key.
size_t InputDecoder::csiSequence(size_t pos, bool final, std::vector<Event>& out) {
  const size_t n = buf_.size();
  size_t i = pos + 2;
  if (i >= n) {
    if (!final) return 0;
    out.push_back(runesKey("[", true));
    return 2;
  }
  if (buf_[i] == 'M') {  // legacy mouse: three raw bytes follow
    if (i + 3 >= n) return final ? n - pos : 0;
    auto b = [&](size_t k) { return static_cast<int>(static_cast<unsigned char>(buf_[k])) - 32; };
    out.push_back(mouseFromCode(b(i + 1), b(i + 2) - 1, b(i + 3) - 1, false));
    return i + 4 - pos;
  }
  if (buf_[i] == '[') {  // Linux console function keys: ESC [ [ A … E
    if (i + 1 >= n) return final ? n - pos : 0;
    const char f = buf_[i + 1];
    if (f >= 'A' && f <= 'E') out.push_back(named("f" + std::to_string(f - 'A' + 1)));
    return i + 2 - pos;
  }
  Csi csi;
  size_t j = i;
  if (buf_[j] == '<' || buf_[j] == '=' || buf_[j] == '>' || buf_[j] == '?')
    csi.prefix = buf_[j++];
  const size_t paramStart = j;
  size_t paramEnd = j;
  for (; j < n; ++j) {
    const auto c = static_cast<unsigned char>(buf_[j]);
    if (c >= 0x30 && c <= 0x3f) {
      if (!csi.inter.empty()) return j + 1 - pos;  // parameter after intermediate: malformed
      paramEnd = j + 1;
      continue;
    }
    if (c == '$' && csi.prefix == 0 && csi.inter.empty()) {  // rxvt's shift suffix
      csi.final = '$';
      break;
    }
    if (c >= 0x20 && c <= 0x2f) {
      csi.inter += static_cast<char>(c);
      continue;
    }
    if (c >= 0x40 && c <= 0x7e) {
      csi.final = static_cast<char>(c);
      break;
    }
    return j - pos;  // a control byte inside: drop what came before it
  }
  if (j >= n) return (final || j - pos > maxSequence) ? n - pos : 0;
  csi.params = splitParams(std::string_view(buf_).substr(paramStart, paramEnd - paramStart));
  if (csi.prefix == 0 && csi.final == '~' && param(csi, 0, -1) == 200 && csi.params.size() == 1) {
    pasting_ = true;
    paste_.clear();
    return j + 1 - pos;
  }
  if (auto ev = interpretCsi(csi)) out.push_back(std::move(*ev));
  return j + 1 - pos;
}

// ESC O …: a key of the application cursor and keypad modes.
size_t InputDecoder::ss3Sequence(size_t pos, bool final, std::vector<Event>& out) {
  const size_t n = buf_.size();
  size_t j = pos + 2;
  if (j >= n) {
    if (!final) return 0;
    out.push_back(runesKey("O", true));
    return 2;
  }
  int mod = -1;
  while (j < n && buf_[j] >= '0' && buf_[j] <= '9' && j - pos < 8) {
    mod = (mod < 0 ? 0 : mod * 10) + (buf_[j] - '0');
    ++j;
  }
  if (j >= n) return final ? n - pos : 0;
  const char f = buf_[j];
  if (f < 0x40 || f > 0x7e) {
    if (mod >= 0) return j - pos;  // malformed: drop
    out.push_back(runesKey("O", true));
    return 2;
  }
  auto lit = letterKeys().find(f);
  if (lit != letterKeys().end()) {
    out.push_back(withMods(lit->second, modsOf(mod)));
  } else if (auto sit = ss3Keys().find(f); sit != ss3Keys().end()) {
    out.push_back(sit->second);
  }
  return j + 1 - pos;
}

// ESC ESC …: alt with whatever the last ESC of the run begins.
size_t InputDecoder::escRun(size_t pos, bool final, std::vector<Event>& out) {
  const size_t n = buf_.size();
  // The run is skipped in a loop, not by recursion, so no burst of ESC bytes can
  // exhaust the stack.
  size_t last = pos + 1;
  while (last + 1 < n && buf_[last + 1] == esc) ++last;
  std::vector<Event> inner;
  size_t m = escape(last, final, inner);
  if (m == 0) return 0;
  for (auto& e : inner) {
    setAlt(e);
    out.push_back(std::move(e));
  }
  return m + (last - pos);
}

// ESC followed by an ordinary key: that key with alt.
size_t InputDecoder::altKey(size_t pos, bool final, std::vector<Event>& out) {
  const size_t n = buf_.size();
  const auto c1 = static_cast<unsigned char>(buf_[pos + 1]);
  if (isControl(c1)) {
    out.push_back(controlKey(c1, true));
    return 2;
  }
  if (c1 == ' ') {
    out.push_back(named(" ", true));
    return 2;
  }
  const utf8::Rune r = utf8::decodeRune(buf_, pos + 1);
  if (r.invalid()) {
    if (utf8::cutShort(buf_, pos + 1)) return final ? n - pos : 0;
    out.push_back(named("esc"));
    return 2;  // the stray byte goes with it
  }
  out.push_back(runesKey(buf_.substr(pos + 1, r.len), true));
  return 1 + r.len;
}

std::string describe(const Event& ev) {
  if (const auto* k = std::get_if<Key>(&ev)) {
    std::string s = k->alt ? "alt+" : "";
    s += k->type == runesType ? k->runes : k->type;
    if (k->paste) s = "paste:" + s;
    return s;
  }
  const auto& m = std::get<Mouse>(ev);
  std::string s;
  if (m.ctrl) s += "ctrl+";
  if (m.alt) s += "alt+";
  if (m.shift) s += "shift+";
  s += m.button;
  s += m.action == MouseAction::press     ? " press"
       : m.action == MouseAction::release ? " release"
                                          : " motion";
  s += " " + std::to_string(m.x) + "," + std::to_string(m.y);
  return s;
}

}  // namespace term
