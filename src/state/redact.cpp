#include "state/redact.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <utility>
#include <vector>

#include "state/config.h"
#include "text/utf8.h"

namespace {

// Shorter keys are masked nowhere: runs of them would catch plain words.
// A key shorter than `keyRunMin` is masked only where it stands whole.
constexpr size_t keyMin = 6;

// What the scan needs of one key: which bytes can belong to it, and which
// pairs of bytes start one of its runs, so that most windows are ruled out
// without a search.
struct KeyIndex {
  std::string key;
  std::string masked;
  // The shortest run that counts: `keyRunMin`, or the whole of a shorter key.
  size_t window;
  std::array<bool, 256> member{};
  std::bitset<65536> starts;

  explicit KeyIndex(std::string_view k)
      : key(k), masked(maskKey(k)), window(std::min(keyRunMin, k.size())) {
    for (unsigned char c : key) member[c] = true;
    for (size_t i = 0; i + window <= key.size(); ++i)
      starts.set(static_cast<unsigned char>(key[i]) << 8 | static_cast<unsigned char>(key[i + 1]));
  }
};

// Built once per thread for the key in use; rebuilt only if the key changes.
const KeyIndex& indexFor(std::string_view key) {
  thread_local std::unique_ptr<KeyIndex> idx;
  if (!idx || idx->key != key) idx = std::make_unique<KeyIndex>(key);
  return *idx;
}

// Markup the screen drops between two pieces of text: emphasis and strike
// marks, code backticks, and the bracket that opens a link's text (the
// address follows the text after a space, so it joins nothing).
bool markup(unsigned char c) {
  return c == '*' || c == '`' || c == '[' || c == '~';
}

// The byte spans of one run (its key bytes at `at`) that hold pieces of the
// key. Windows that go on one from another make one span; a window that
// starts where the last span ended starts a new one, so two keys side by
// side are masked one by one.
void runSpans(std::string_view text, const std::vector<size_t>& at, const KeyIndex& idx,
              std::vector<std::pair<size_t, size_t>>& spans) {
  std::string run;
  run.reserve(at.size());
  for (size_t p : at) run += text[p];
  const std::string_view r = run;
  size_t segStart = 0, segEnd = 0;
  bool open = false;
  const size_t w = idx.window;
  for (size_t k = 0; k + w <= r.size(); ++k) {
    const auto a = static_cast<unsigned char>(r[k]);
    const auto b = static_cast<unsigned char>(r[k + 1]);
    if (!idx.starts.test(a << 8 | b)) continue;
    if (idx.key.find(r.substr(k, w)) == std::string::npos) continue;
    if (open && k < segEnd) {
      segEnd = k + w;
      continue;
    }
    if (open) spans.emplace_back(at[segStart], at[segEnd - 1] + 1);
    segStart = k;
    segEnd = k + w;
    open = true;
  }
  if (open) spans.emplace_back(at[segStart], at[segEnd - 1] + 1);
}

// What the text at one place is to a run of the key: one of the key's
// bytes, something a run reads across (markup, or a character drawn as
// nothing: U+034F, a variation selector, a zero-width space), or the end of
// the run. `len` bytes.
struct Step {
  enum Kind : uint8_t { keyByte, across, end } kind;
  size_t len;
};

Step stepAt(std::string_view text, size_t i, const KeyIndex& idx) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (idx.member[c]) return {Step::keyByte, 1};
  if (markup(c)) return {Step::across, 1};
  if (c >= 0xC2) {
    const utf8::Rune r = utf8::decodeRune(text, i);
    if (r.len > 1 && utf8::defaultIgnorable(r.cp)) return {Step::across, r.len};
  }
  return {Step::end, 1};
}

// The byte spans of `text` that hold pieces of the key, in order.
std::vector<std::pair<size_t, size_t>> keySpans(std::string_view text, const KeyIndex& idx) {
  std::vector<std::pair<size_t, size_t>> spans;
  std::vector<size_t> at;  // the current run's key bytes
  auto endRun = [&] {
    if (at.size() >= idx.window) runSpans(text, at, idx, spans);
    at.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const Step s = stepAt(text, i, idx);
    if (s.kind == Step::keyByte) at.push_back(i);
    if (s.kind == Step::end) endRun();
    i += s.len;
  }
  endRun();
  return spans;
}

bool maskable(std::string_view text, std::string_view key) {
  return key.size() >= keyMin && text.size() >= std::min(keyRunMin, key.size());
}

}  // namespace

bool holdsKeyRun(std::string_view text, std::string_view key) {
  return maskable(text, key) && !keySpans(text, indexFor(key)).empty();
}

size_t keyRunTail(std::string_view text, std::string_view key) {
  if (key.size() < keyMin) return 0;
  const KeyIndex& idx = indexFor(key);
  size_t start = 0;  // where the last run begins
  for (size_t i = 0; i < text.size();) {
    const Step s = stepAt(text, i, idx);
    i += s.len;
    if (s.kind == Step::end) start = i;
  }
  return text.size() - start;
}

std::string maskKeyRuns(std::string_view text, std::string_view key) {
  if (!maskable(text, key)) return std::string(text);
  const KeyIndex& idx = indexFor(key);
  const auto spans = keySpans(text, idx);
  if (spans.empty()) return std::string(text);

  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (const auto& [from, to] : spans) {
    out.append(text.substr(pos, from - pos));
    out += idx.masked;
    pos = to;
  }
  out.append(text.substr(pos));
  return out;
}
