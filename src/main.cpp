// VELMAR: a full-screen terminal coding agent.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_init.h"
#include "app/cli.h"
#include "app/headless.h"
#include "app/screen_app.h"
#include "app/session.h"
#include "build_commit.h"
#include "core/app.h"
#include "core/requests.h"
#include "core/version.h"
#include "service/stream.h"
#include "state/budget.h"
#include "state/catalog.h"
#include "state/config.h"
#include "state/model_list.h"
#include "state/settings.h"
#include "state/state_lock.h"
#include "style/style.h"
#include "tea/program.h"
#include "term/clipboard.h"
#include "text/utf8.h"
#include "tools/reaper.h"
#include "tools/runner.h"
#include "tools/sandbox.h"
#include "ui/safe_text.h"

namespace {

void print(FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

struct Started {
  bool ok = false;          // false: the key or model from the environment is wrong
  bool keyFromEnv = false;  // the key is this run's own, never stored
  std::string dataDir;      // where the state files, the sessions and the audit log are
  std::string apiKey;       // the key sent with every request
  std::vector<ModelEntry> models;  // the models this run offers
  Choice chosen;            // the saved model and effort, or VELMAR_MODEL's
  std::string modelNote;    // why config.json's list of models was not used
  bool askModels = false;   // ask the service for its models
  bool modelPinned = false; // the model was saved or named by the environment
  BudgetSetting budget;     // the day's limit, and why config.json's was not used
  std::string workDir;      // the working folder; empty if it could not be read
  std::optional<DirId> workDirId;  // which folder that is
  Sandbox sandbox;                 // what tool commands run in
  Approval approval = Approval::destructive;  // which calls ask first
};

// Sets up what every run needs: the reaper of tool processes, the data
// folder, the key (from the environment when given), the working folder and
// the models and the saved model and effort.
Started startRun(const cli::Options& cmdline) {
  // The key lives in this process's memory: no core file may carry it off,
  // and no other process of the user may read that memory or environment.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const std::optional<std::string> envKey = takeEnvKey();
  if (envKey && !keyFits(*envKey)) {
    print(stderr, std::string("velmar: ") + apiKeyEnv + " is " +
                      keyHint(builtinService()).substr(std::string_view("that is ").size()) +
                      "\n");
    return {};
  }
  // Before the signal handlers of the loop, which hand a crash on to ours.
  adoptToolProcesses();
  std::string dataDir = makeDataDir();
  removeCrashLeftovers(dataDir);
  // Settings that cannot be read are not taken for none.
  if (const auto err = configReadError(dataDir)) {
    print(stderr, *err + "\n");
    return {};
  }
  // A sandbox that was asked for and cannot be had stops the program here.
  auto sandbox = configureSandbox(dataDir, cmdline.sandbox);
  if (const auto* err = std::get_if<std::string>(&sandbox)) {
    print(stderr, *err + "\n");
    return {};
  }
  const auto approval = configureApproval(dataDir, cmdline.approval);
  if (const auto* err = std::get_if<std::string>(&approval)) {
    print(stderr, *err + "\n");
    return {};
  }
  std::string apiKey = envKey ? *envKey : savedToken(dataDir);
  std::error_code ec;
  std::string workDir = std::filesystem::current_path(ec).string();
  if (ec) workDir.clear();
  LoadedModels loaded = loadModels(dataDir);
  // Another service without a list of its own offers what it listed last.
  const bool askModels = !builtinService() && !loaded.configured;
  if (askModels)
    if (std::vector<ModelEntry> cached = loadModelsCache(dataDir); !cached.empty())
      loaded.models = std::move(cached);
  Choice chosen;
  const bool pinned = keepSavedModel(dataDir, loaded.models, askModels) ||
                      (std::getenv(modelEnv) != nullptr && *std::getenv(modelEnv) != '\0');
  loadPrefs(dataDir, loaded.models, chosen);
  if (auto err = useEnvModel(loaded.models, chosen)) {
    print(stderr, *err + "\n");
    return {};
  }
  BudgetSetting budget = readBudget(dataDir);
  return {true,
          envKey.has_value(),
          std::move(dataDir),
          std::move(apiKey),
          std::move(loaded.models),
          chosen,
          std::move(loaded.note),
          askModels,
          pinned,
          std::move(budget),
          std::move(workDir),
          dirIdOf("."),
          std::get<Sandbox>(sandbox),
          std::get<Approval>(approval)};
}

// The model at start, with the values this run set up.
App startApp(const std::string& identity, const Started& started) {
  App app = newApp(identity, started.dataDir);
  app.workDir = started.workDir;
  app.workDirId = started.workDirId;
  app.sandbox = started.sandbox;
  app.approval = started.approval;
  app.apiKey = started.apiKey;
  app.otherService = !builtinService();
  app.meter = TokenMeter::ofDay(app.meter.used, app.meter.day, started.budget.limit);
  app.models = started.models;
  app.projectNotes = readProjectNotes(app.workDir, app.dataDir, app.apiKey);
  app.autoCompact = readAutoCompact(app.dataDir);
  app.chosen = started.chosen;
  app.askModels = started.askModels;
  app.modelPinned = started.modelPinned;
  return app;
}

// The notes on config.json's settings open the transcript.
void noteModels(App& app, const Started& started) {
  for (const std::string* note : {&started.modelNote, &started.budget.note})
    if (!note->empty())
      addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = "_" + *note + "._"});
  if (std::string files = projectNotesNote(app.projectNotes); !files.empty())
    addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = std::move(files)});
}

// Sessions listed by --sessions.
constexpr size_t listedSessions = 50;

// The session --resume names, read before anything is asked; false (and
// the reason told) when it cannot be had.
bool findResumed(const cli::Options& cmdline, const Started& started,
                 std::optional<Found>& resumed) {
  if (!cmdline.resume) return true;
  Found found = findSession(started.dataDir, *cmdline.resume, started.workDir, started.apiKey);
  if (!found.session) {
    print(stderr, found.error + "\n");
    return false;
  }
  resumed = std::move(found);
  return true;
}

// The run goes on with the resumed session, or keeps a new one.
void startSession(App& app, std::optional<Found>& resumed) {
  if (resumed)
    resumeSession(app, std::move(*resumed));
  else
    keepSession(app);
}

int runInterface(const cli::Options& cmdline) {
  Started started = startRun(cmdline);
  if (!started.ok) return 2;
  std::optional<Found> resumed;
  if (!findResumed(cmdline, started, resumed)) return 2;
  // What the terminal shows of colours and links, for the sign-in and the frames.
  const style::Profile profile = style::detectProfile();
  // A key given for this run needs no sign-in and is never stored.
  const std::string identity = started.keyFromEnv
                                   ? maskKey(started.apiKey)
                                   : doLogin(started.dataDir, started.apiKey, profile);

  App app = startApp(identity, started);
  const char* termName = std::getenv("TERM");
  app.clipboard = !term::refusesClipboard(termName == nullptr ? "" : termName);
  startSession(app, resumed);
  noteModels(app, started);
  tea::Options opts;
  opts.profile = profile;
  // Whatever a tool started ends with the program, not after it.
  opts.onEnd = [] { endToolProcesses(); };
  // The screens' kept layout, beside the model for as long as it runs.
  ScreenApp model{app, {}};
  tea::Program<ScreenApp, Msg> prog(model, opts);
  const auto err = prog.run();
  if (err) std::fprintf(stderr, "%s\n", err->c_str());
  const int status = err ? 1 : 0;
  // A task that did not stop in time may still use what destructors free.
  if (prog.tasksLeft() > 0) tea::endProcess(status);
  return status;
}

std::string readAll(FILE* in) {
  std::string text;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
  return text;
}

// -p: one request without the interface; nothing is asked on the console.
int runPrint(const cli::Options& cmdline) {
  Started started = startRun(cmdline);
  if (!started.ok) return exitUsage;
  for (const std::string* note : {&started.modelNote, &started.budget.note})
    if (!note->empty()) print(stderr, "velmar: " + *note + "\n");
  std::optional<Found> resumed;
  if (!findResumed(cmdline, started, resumed)) return exitUsage;
  if (!keyFits(started.apiKey)) {
    print(stderr, "velmar: no API key \xe2\x80\x94 create one at " + keyPageURL() +
                      ", then set " + apiKeyEnv + " or run velmar once to sign in\n");
    return exitUsage;
  }
  const std::string request(
      utf8::trimSpace(cmdline.request == "-" ? readAll(stdin) : cmdline.request));
  if (request.empty()) {
    print(stderr, "velmar: the request is empty\n");
    return exitUsage;
  }
  // For this run only: nothing here saves the preferences.
  if (cmdline.model) {
    const auto row = modelByName(started.models, *cmdline.model);
    if (!row) {
      print(stderr,
            cli::unknownModel(*cmdline.model, started.models, started.apiKey).message + "\n");
      return exitUsage;
    }
    started.chosen.model = static_cast<int64_t>(*row);
  }
  if (cmdline.effort) started.chosen.effort = static_cast<int64_t>(*effortByName(*cmdline.effort));
  // A reader that goes away (`velmar -p … | head`) must not end the run
  // before its commands are ended.
  std::signal(SIGPIPE, SIG_IGN);

  App app = startApp(maskKey(started.apiKey), started);
  for (const std::string& problem : app.projectNotes.problems)
    print(stderr, "velmar: " + ui::displaySafeLine(problem, app.apiKey) + "\n");
  startSession(app, resumed);
  return runHeadless(app, HeadlessRun{.request = request,
                                      .yes = cmdline.yes,
                                      .json = cmdline.json,
                                      .idleTimeout = std::chrono::seconds(cmdline.idleTimeout)});
}

// --models: the ids the service offers, one per line.
int runModels(const cli::Options& cmdline) {
  const Started started = startRun(cmdline);
  if (!started.ok) return exitUsage;
  const service::ModelIds listed =
      service::listModels(service::currentSettings(started.apiKey));
  if (!listed.error.empty()) {
    print(stderr, "velmar: the models could not be listed: " +
                      ui::displaySafeLine(listed.error, started.apiKey) + "\n");
    return 1;
  }
  std::string out;
  for (const std::string& id : listed.ids) out += ui::displaySafeLine(id, started.apiKey) + "\n";
  print(stdout, out);
  return 0;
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
  const auto& cmdline = std::get<cli::Options>(parsed);
  switch (cmdline.action) {
    case cli::Action::help:
      print(stdout, cli::helpText());
      return 0;
    case cli::Action::version:
      print(stdout, cli::versionText(velmarVersion, buildCommit()));
      return 0;
    case cli::Action::print:
      return runPrint(cmdline);
    case cli::Action::models:
      return runModels(cmdline);
    case cli::Action::sessions:
      print(stdout, sessionList(makeDataDir(), listedSessions));
      return 0;
    case cli::Action::run:
      break;
  }
  return runInterface(cmdline);
}
