// VELMAR: a full-screen terminal coding agent.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app_init.h"
#include "core/app.h"
#include "state/config.h"
#include "style/style.h"
#include "tea/program.h"
#include "tools/reaper.h"

int main() {
  // Before the terminal's handlers, which hand a crash on to ours.
  adoptToolProcesses();
  style::setColorMode(style::detectColorMode());
  initDataDir();
  apiKey = savedToken();

  std::error_code ec;
  startDir = std::filesystem::current_path(ec).string();
  if (ec) startDir.clear();
  loadPrefs();
  const std::string identity = doLogin();

  App app = newApp(identity);
  tea::Options opts;
  // Whatever a tool started ends with the program, not after it.
  opts.onEnd = [] { endToolProcesses(); };
  tea::Program<App, Msg> prog(app, opts);
  program.post = [&prog](Msg msg) { prog.post(std::move(msg)); };
  const auto err = prog.run();
  if (err) std::fprintf(stderr, "%s\n", err->c_str());
  // A tool step or a request may still be running on a thread of its own and
  // about to post; leave without running destructors under its feet.
  std::fflush(nullptr);
  std::_Exit(err ? 1 : 0);
}
