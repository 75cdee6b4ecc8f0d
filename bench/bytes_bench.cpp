// Bytes written to the terminal: a 16 KB markdown reply streamed as 4,000
// fragments 2 ms apart, and the home screen idling for 10 s, both at
// 120 × 40 through the real view and renderer into a headless terminal.
// Time is simulated (ticks every 90 ms, at most 60 frames a second, as the
// runtime paces them), so the figures do not depend on the machine.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "style/style.h"
#include "support/vterm_screen.h"
#include "term/renderer.h"
#include "ui/view.h"

namespace {

constexpr int cols = 120;
constexpr int rows = 40;
constexpr int tickMs = 90;
constexpr double frameMs = 1000.0 / 60;

std::string markdownReply(size_t bytes) {
  static const std::vector<std::string> pieces = {
      "The build failed because the linker could not find `libfoo.so`; the package that "
      "provides it is installed, but its folder is not on the search path, so the fix is "
      "to add it to the configuration and run the build again.\n\n",
      "- check the compiler version with `gcc --version`\n- install the missing headers\n"
      "- run **the tests** once more to be sure\n\n",
      "1. open the [manual](https://example.com/manual)\n2. follow the steps\n\n",
      "```bash\nmake clean && make -j8\n```\n\n",
      "## Next steps\n\nI will read the file first, then change only the lines that need "
      "it, and verify the result with a *careful* test run.\n\n",
  };
  std::string s;
  for (size_t k = 0; s.size() < bytes; ++k) s += pieces[k % pieces.size()];
  s.resize(bytes);
  return s;
}

// Draws frames of one model into a headless terminal of `profile` (links off
// unless asked for, as the figures have always been taken) and counts the bytes.
struct Terminal {
  style::Profile profile;
  term::Renderer renderer;
  testsupport::VtermScreen vt{rows, cols};
  size_t bytes = 0;
  size_t frames = 0;

  explicit Terminal(style::Profile p = {style::ColorMode::trueColor, false})
      : profile(p), renderer(p) {
    renderer.resize(cols, rows);
  }
  // The screens kept between frames, as the program keeps them.
  ui::ScreenView view;

  void draw(const App& app) {
    const std::string out = renderer.render(view.frame(app).text);
    vt.feed(out);
    bytes += out.size();
    if (!out.empty()) ++frames;
  }
  // Whether the terminal shows what a full repaint of the last frame shows.
  bool matchesRepaint(const App& app) {
    term::Renderer fresh(profile);
    fresh.resize(cols, rows);
    testsupport::VtermScreen ref(rows, cols);
    ref.feed(fresh.render(app.View().text));
    return !testsupport::firstDifference(vt, ref);
  }
};

// Events on a simulated clock: every 2 ms the next fragment (while any
// are left), a tick every 90 ms, and a frame when something changed and the
// last frame is at least a 60th of a second old.
void streamed() {
  const std::string reply = markdownReply(16000);
  std::vector<std::string> frags;
  for (size_t at = 0; at < reply.size(); at += 4) frags.push_back(reply.substr(at, 4));

  App app;
  app.screen = Screen::chat;
  app.w = cols;
  app.h = rows;
  app.msgs.push_back(ChatMsg{MsgKind::user, "write it all down", "", "", false, 0});
  app.msgs.push_back(ChatMsg{MsgKind::assistant, "", "", "", false, 0});
  app.liveReply = 1;
  app.turn.send();
  Terminal screen;
  screen.draw(app);
  const size_t firstFrame = screen.bytes;

  double lastFrame = 0;
  bool dirty = false;
  size_t next = 0;
  const int endMs = static_cast<int>(frags.size()) * 2 + 200;
  for (int ms = 1; ms <= endMs; ++ms) {
    if (ms % 2 == 0 && next < frags.size()) {
      app.Update(StreamDelta{frags[next++]});
      dirty = true;
    }
    if (ms % tickMs == 0) {
      app.Update(TickMsg{app.tick});
      dirty = true;
    }
    if (dirty && ms - lastFrame >= frameMs) {
      screen.draw(app);
      lastFrame = ms;
      dirty = false;
    }
  }
  screen.draw(app);
  const double mb = static_cast<double>(screen.bytes - firstFrame) / 1e6;
  std::printf("1. streamed reply (16 KB markdown, %zu fragments 2 ms apart, %d x %d): "
              "%.3f MB to the terminal in %zu frames (target <= 0.35 MB); screen %s a full "
              "repaint\n",
              frags.size(), cols, rows, mb, screen.frames - 1,
              screen.matchesRepaint(app) ? "matches" : "DOES NOT MATCH");
}

// The home screen for 10 s of ticks, a frame after each.
void idleHome(style::ColorMode mode, const char* name) {
  App app;
  app.w = cols;
  app.h = rows;
  Terminal screen({mode, false});
  screen.draw(app);
  const size_t firstFrame = screen.bytes;
  const int ticks = 10000 / tickMs;
  for (int i = 0; i < ticks; ++i) {
    app.Update(TickMsg{app.tick});
    screen.draw(app);
  }
  std::printf("2. idle home screen, 10 s (%d ticks, %s): %.1f KB to the terminal; screen %s "
              "a full repaint\n",
              ticks, name, static_cast<double>(screen.bytes - firstFrame) / 1e3,
              screen.matchesRepaint(app) ? "matches" : "DOES NOT MATCH");
}

}  // namespace

int main() {
  std::printf("Bytes to the terminal at %d x %d\n", cols, rows);
  streamed();
  idleHome(style::ColorMode::trueColor, "24-bit colour");
  idleHome(style::ColorMode::ansi256, "256 colours");
  return 0;
}
