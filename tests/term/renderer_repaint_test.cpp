// The renderer against the plainest way to draw a frame: after every frame of
// long random sequences (a transcript streaming and scrolling between a fixed
// header and footer, animated colours, rows growing and shrinking, resizes,
// frames too short and too tall), the terminal must hold exactly what a full
// repaint of that frame gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "style/style.h"
#include "support/vterm_screen.h"
#include "term/renderer.h"

namespace {

using testsupport::VtermScreen;

// Pieces of row text: plain words, wide and combined characters, blocks.
// (No emoji: terminals, the headless one included, disagree on their width.)
const std::vector<std::string> words = {"the",  "build", "failed", "漢字",  "한글", "e\u0301te",
                                        "█▓▒",  "  ",    "x",      "ok.",  "—",   "linker"};

class Frames {
 public:
  explicit Frames(unsigned seed) : rng_(seed) {}

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string colour() {
    // Few distinct values, so neighbouring cells often share a colour and an
    // animation step often leaves a cell as it was.
    static const char* hex = "0369cf";
    std::string c = "#";
    for (int i = 0; i < 6; ++i) c += hex[pick(0, 5)];
    return c;
  }

  style::Style randomStyle() {
    style::Style s;
    if (pick(0, 2) == 0) return s;
    if (pick(0, 1)) s = s.foreground(colour());
    if (pick(0, 3) == 0) s = s.background(colour());
    if (pick(0, 3) == 0) s = s.bold();
    if (pick(0, 5) == 0) s = s.italic();
    if (pick(0, 6) == 0) s = s.underline();
    if (pick(0, 8) == 0) s = s.strikethrough();
    return s;
  }

  std::string line() {
    std::string out;
    const int n = pick(0, 9);
    for (int i = 0; i < n; ++i) {
      std::string piece = words[static_cast<size_t>(pick(0, static_cast<int>(words.size()) - 1))];
      if (pick(0, 9) == 0) piece = style::hyperlink(piece, "https://example.com/" + piece);
      out += randomStyle().render(piece);
      if (pick(0, 1)) out += ' ';
    }
    // Raw attribute sequences as other code may write them.
    if (pick(0, 7) == 0) out += "\x1b[1;38;5;" + std::to_string(pick(0, 255)) + "mraw\x1b[22;39m!";
    return out;
  }

  // Cells coloured by a phase: a step changes some colours and keeps others.
  std::string animated(int phase, int cells) {
    std::string out;
    for (int c = 0; c < cells; ++c) {
      const int v = ((c * 7 + phase * 3) / 5) % 6;
      const char* hex = "0369cf";
      std::string col = "#";
      col += hex[v];
      col += hex[(v + c / 4) % 6];
      col += "0000";
      out += c % 5 == 4 ? " " : style::Style().foreground(col).bold().render("█");
    }
    return out;
  }

  std::mt19937 rng_;
};

std::string describe(const testsupport::Cell& c) {
  const auto rgb = [](const std::optional<testsupport::Rgb>& v) {
    return v ? std::to_string(v->r) + "/" + std::to_string(v->g) + "/" + std::to_string(v->b)
             : std::string("default");
  };
  return "'" + c.text + "' fg " + rgb(c.fg) + " bg " + rgb(c.bg) + (c.bold ? " bold" : "") +
         (c.italic ? " italic" : "") + (c.underline ? " underline" : "") +
         (c.strike ? " strike" : "") + " width " + std::to_string(c.width);
}

// Checks every cell of `got` against a full repaint of `view` at the same size.
void expectRepaint(const VtermScreen& got, const std::string& view, int w, int h,
                   style::Profile profile, const std::string& where) {
  term::Renderer fresh(profile);
  fresh.resize(w, h);
  VtermScreen want(h, w);
  want.feed(fresh.render(view));
  if (const auto d = testsupport::firstDifference(got, want))
    ADD_FAILURE() << where << ": cell " << d->row << "," << d->col << " is "
                  << describe(got.cell(d->row, d->col)) << ", a repaint "
                  << describe(want.cell(d->row, d->col)) << "\n  row:     " << got.row(d->row)
                  << "\n  repaint: " << want.row(d->row);
}

TEST(RendererRepaint, RandomSequencesMatchAFullRepaint) {
  for (const auto mode : {style::ColorMode::trueColor, style::ColorMode::ansi256}) {
    const style::Profile profile{mode, true};
    for (unsigned seed = 1; seed <= 3; ++seed) {
      Frames f(seed * 7919 + static_cast<unsigned>(mode));
      int w = 60, h = 20;
      term::Renderer renderer(profile);
      renderer.resize(w, h);
      VtermScreen screen(h, w);
      std::vector<std::string> transcript;
      for (int i = 0; i < 30; ++i) transcript.push_back(f.line());
      std::string footer = f.line();
      int scroll = 0, phase = 0;
      for (int step = 0; step < 300; ++step) {
        switch (f.pick(0, 11)) {
          case 0:
          case 1:
          case 2:  // a streamed line, or the last one growing
            if (f.pick(0, 1))
              transcript.push_back(f.line());
            else
              transcript.back() += f.line();
            break;
          case 3:
          case 4:  // scrolling the transcript
            scroll = std::max(0, scroll + f.pick(-6, 6));
            break;
          case 5:  // a resize
            w = f.pick(12, 90);
            h = f.pick(6, 30);
            renderer.resize(w, h);
            screen.resize(h, w);
            break;
          case 6:  // a row anywhere changes
            transcript[static_cast<size_t>(f.pick(0, static_cast<int>(transcript.size()) - 1))] =
                f.line();
            break;
          case 7:
            footer = f.line();
            break;
          case 8:  // the transcript cleared
            if (f.pick(0, 3) == 0) transcript.assign(1, f.line());
            break;
          default:  // only the animation moves
            break;
        }
        ++phase;
        // The band between header and footer; sometimes the frame is short
        // of the window or taller than it.
        const int band = std::max(1, h - 3 + f.pick(-3, 2) * (f.pick(0, 4) == 0));
        std::string view = f.animated(phase, std::min(w, 30)) + "\n";
        const int n = static_cast<int>(transcript.size());
        const int s = std::min(scroll, std::max(0, n - band));
        const int start = std::max(0, n - band - s);
        for (int i = 0; i < band; ++i) {
          const int k = start + i;
          view += (k < n ? transcript[static_cast<size_t>(k)] : "") + "\n";
        }
        view += footer + "\n" + f.animated(phase / 3, std::min(w, 12));
        const std::string bytes = renderer.render(view);
        screen.feed(bytes);
        expectRepaint(screen, view, w, h, profile,
                      "seed " + std::to_string(seed) + " step " + std::to_string(step));
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
