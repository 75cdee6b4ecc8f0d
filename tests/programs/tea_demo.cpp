// A tiny program on the runtime, for the tests that drive it in a
// pseudo-terminal: shows the last key, mouse event and window size, and
// quits on ctrl+c. With "--crash", "a" aborts and "s" faults, to show that
// a crash still hands the terminal back.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "tea/program.h"
#include "term/input.h"

namespace {

using Msg = std::variant<tea::KeyMsg, tea::MouseMsg, tea::WindowSizeMsg>;
using Cmd = tea::Cmd<Msg>;

// A real invalid write. Sanitizer builds would report it before it faults;
// the demo is about what happens when it does fault, so they leave it be.
__attribute__((no_sanitize("undefined", "address"))) void fault() {
  volatile int* p = nullptr;
  *p = 1;
}

struct Demo {
  bool crash = false;
  std::string lastKey = "none";
  std::string lastMouse = "none";
  int w = 0;
  int h = 0;
  int keys = 0;

  Cmd Init() { return tea::batch<Msg>({tea::enterAltScreen<Msg>(), tea::windowSize<Msg>()}); }

  Cmd Update(const Msg& msg) {
    if (const auto* k = std::get_if<tea::KeyMsg>(&msg)) {
      ++keys;
      term::Key key{k->type, k->runes, k->alt, k->paste};
      lastKey = term::describe(key);
      if (k->type == "ctrl+c") return tea::quit<Msg>();
      if (crash && k->type == tea::keyRunes && k->runes == "a") std::abort();
      if (crash && k->type == tea::keyRunes && k->runes == "s") fault();
    } else if (const auto* m = std::get_if<tea::MouseMsg>(&msg)) {
      term::Mouse mouse;
      mouse.x = m->x;
      mouse.y = m->y;
      mouse.button = m->button;
      mouse.shift = m->shift;
      mouse.alt = m->alt;
      mouse.ctrl = m->ctrl;
      mouse.action = m->action == tea::MouseAction::press     ? term::MouseAction::press
                     : m->action == tea::MouseAction::release ? term::MouseAction::release
                                                              : term::MouseAction::motion;
      lastMouse = term::describe(mouse);
    } else if (const auto* s = std::get_if<tea::WindowSizeMsg>(&msg)) {
      w = s->width;
      h = s->height;
    }
    return {};
  }

  std::string View() const {
    std::string out = "tea demo\n";
    out += "last key: " + lastKey + "\n";
    out += "keys: " + std::to_string(keys) + "\n";
    out += "mouse: " + lastMouse + "\n";
    out += "size: " + std::to_string(w) + "x" + std::to_string(h);
    // Fill the window so the bottom row shows that the last rows stay.
    for (int i = 5; i < h - 1; ++i) out += "\n";
    if (h > 5) out += "\nbottom " + std::string(static_cast<size_t>(w + 10), '=');
    return out;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Crashes in tests leave no core files behind.
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);

  Demo demo;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--crash") == 0) demo.crash = true;
  tea::Options opts;
  opts.altScreen = false;  // Init asks for it
  tea::Program<Demo, Msg> program(demo, opts);
  if (auto err = program.run()) {
    std::fprintf(stderr, "%s\n", err->c_str());
    return 1;
  }
  return 0;
}
