// VELMAR: a full-screen terminal coding agent.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_init.h"
#include "app/cli.h"
#include "build_commit.h"
#include "core/app.h"
#include "core/version.h"
#include "state/config.h"
#include "state/settings.h"
#include "state/state_lock.h"
#include "style/style.h"
#include "tea/program.h"
#include "tools/reaper.h"

namespace {

void print(FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

int runInterface() {
  // The key lives in this process's memory: no core file may carry it off,
  // and no other process of the user may read that memory or environment.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const std::optional<std::string> envKey = takeEnvKey();
  if (envKey && !validKey(*envKey)) {
    print(stderr, std::string("velmar: ") + apiKeyEnv +
                      " is not a Velmar key \xe2\x80\x94 they start with " +
                      std::string(keyPrefix) + "\n");
    return 2;
  }

  // Before the terminal's handlers, which hand a crash on to ours.
  adoptToolProcesses();
  style::setColorMode(style::detectColorMode());
  style::setHyperlinks(style::detectHyperlinks());
  initDataDir();
  removeCrashLeftovers();
  apiKey = envKey ? *envKey : savedToken();

  std::error_code ec;
  startDir = std::filesystem::current_path(ec).string();
  if (ec) startDir.clear();
  loadPrefs();
  // A key given for this run needs no sign-in and is never stored.
  const std::string identity = envKey ? maskKey(apiKey) : doLogin();

  App app = newApp(identity);
  tea::Options opts;
  // Whatever a tool started ends with the program, not after it.
  opts.onEnd = [] { endToolProcesses(); };
  tea::Program<App, Msg> prog(app, opts);
  // Every task has been stopped and joined when run() returns.
  const auto err = prog.run();
  if (err) std::fprintf(stderr, "%s\n", err->c_str());
  return err ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read before anything touches a file or the
  // terminal, so --help and --version change nothing.
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = cli::parseArgs(args);
  if (const auto* err = std::get_if<cli::ParseError>(&parsed)) {
    print(stderr, err->message + "\n");
    return 2;
  }
  switch (std::get<cli::Options>(parsed).action) {
    case cli::Action::help:
      print(stdout, cli::helpText());
      return 0;
    case cli::Action::version:
      print(stdout, cli::versionText(velmarVersion, buildCommit()));
      return 0;
    case cli::Action::run:
      break;
  }
  return runInterface();
}
