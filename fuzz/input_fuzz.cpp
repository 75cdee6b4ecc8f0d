// The key and mouse decoder on arbitrary terminal input, fed in arbitrary
// pieces with quiet spells in between.
//
// Properties:
// - typed characters and pastes come out as valid UTF-8, mouse positions are
//   never negative, and nothing stays held back after the input goes quiet;
// - a bracketed paste of valid UTF-8 text comes out exactly as sent (carriage
//   returns as line feeds), however the bytes are split across reads.
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "term/input.h"

namespace {

void checkEvents(const std::vector<term::Event>& evs) {
  for (const auto& ev : evs) {
    if (const auto* k = std::get_if<term::Key>(&ev)) {
      fuzz::check(!k->type.empty(), "a key without a type");
      if (k->type == term::runesType) {
        fuzz::check(!k->runes.empty(), "an empty runes key");
        fuzz::check(fuzz::validUtf8(k->runes), "runes are not UTF-8", k->runes);
      }
    } else {
      const auto& m = std::get<term::Mouse>(ev);
      fuzz::check(m.x >= 0 && m.y >= 0, "a mouse position below zero");
    }
  }
}

// The paste as the decoder hands it over: CR LF and lone CR become LF.
std::string pastedForm(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Feeds `bytes` cut at the offsets the knobs pick; `quiet` lets the input go
// quiet after each piece.
std::vector<term::Event> feedInPieces(term::InputDecoder& dec, std::string_view bytes,
                                      fuzz::Input& knobs, bool quiet) {
  std::vector<term::Event> all;
  while (!bytes.empty()) {
    size_t n = knobs.empty() ? bytes.size() : 1 + knobs.byte() % 16;
    n = std::min(n, bytes.size());
    auto evs = dec.feed(bytes.substr(0, n));
    all.insert(all.end(), evs.begin(), evs.end());
    bytes.remove_prefix(n);
    if (quiet && dec.waitLimit()) {
      auto more = dec.expire();
      all.insert(all.end(), more.begin(), more.end());
    }
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  std::string_view body = in.part();

  if (mode % 2 == 0) {
    // Free input: any bytes at all.
    term::InputDecoder dec;
    fuzz::Input cuts(data, size);
    auto evs = feedInPieces(dec, body, cuts, mode & 2);
    checkEvents(evs);
    // Quiet twice at most: a held ESC, then whatever a paste left.
    for (int i = 0; i < 3 && dec.waitLimit(); ++i) checkEvents(dec.expire());
    fuzz::check(!dec.waitLimit() || dec.inPaste(), "input held back after going quiet");
    return 0;
  }

  // A bracketed paste of the body, its end marker taken out of the text.
  std::string text(body);
  const std::string endMark = "\x1b[201~";
  for (size_t at; (at = text.find(endMark)) != std::string::npos;) text.erase(at, endMark.size());
  if (!fuzz::validUtf8(text)) return 0;
  std::string wire = "\x1b[200~" + text + endMark;

  term::InputDecoder dec;
  fuzz::Input cuts(data, size);
  auto evs = feedInPieces(dec, wire, cuts, false);
  checkEvents(evs);
  std::string got;
  size_t pastes = 0;
  for (const auto& ev : evs) {
    const auto* k = std::get_if<term::Key>(&ev);
    fuzz::check(k && k->paste, "a paste gave something other than pasted text",
                term::describe(ev));
    got += k->runes;
    ++pastes;
  }
  fuzz::check(pastes <= 1, "one paste came out as several");
  fuzz::check(got == pastedForm(text), "paste bytes lost or invented", got);
  fuzz::check(!dec.inPaste(), "still in a paste after its end marker");
  return 0;
}
