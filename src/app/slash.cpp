#include "app/slash.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/confirm.h"
#include "app/line_text.h"
#include "app/session.h"
#include "app/steps.h"
#include "core/compaction.h"
#include "core/requests.h"
#include "core/tokens.h"
#include "core/version.h"
#include "service/title.h"
#include "state/budget.h"
#include "state/catalog.h"
#include "state/config.h"
#include "state/redact.h"
#include "state/settings.h"
#include "term/clipboard.h"
#include "text/utf8.h"
#include "tools/runner.h"
#include "tools/sandbox.h"
#include "ui/safe_text.h"

using linetext::firstWord;
using linetext::lowerAscii;
using utf8::trimSpace;

namespace {

void note(App& app, std::string text) {
  addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = std::move(text)});
}

std::string helpText() {
  std::string out;
  for (const auto& row : slashCmds) out += fmt::format("- `{}` — {}\n", row.name, row.desc);
  return out;
}

std::string currentDir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

Cmd runDirect(App& app, std::string_view line) {
  // The first word is the command name; what follows it is the shell command.
  std::string_view rest = trimSpace(line);
  rest.remove_prefix(firstWord(rest).size());
  const std::string cmd(trimSpace(rest));
  if (cmd.empty()) {
    note(app, "usage: `/run <command>`");
    return {};
  }
  ToolCall call;
  call.Tool = "bash";
  call.Cmd = cmd;
  const std::vector<ToolCall> calls{call};
  const std::string danger = firstDestructive(calls);
  if (!danger.empty()) {
    // A yes starts a tool step whose output goes on to the model; while a
    // turn is already running that would start a second one beside it.
    if (app.turn.busy()) {
      note(app, "wait for the current turn to finish before running `" + danger + "`.");
      return {};
    }
    askConfirm(app, calls, danger);
    return {};
  }
  // Off the loop, so the screen stays live; the busy state keeps a turn from
  // starting beside it.
  addEntry(app, ChatMsg{.kind = MsgKind::user, .text = "/run " + cmd});
  app.turn.run();
  app.selectFirstCard = false;
  return runDirectCmd(std::move(call), toolContext(app));
}

// /compact [what to keep in mind]: the conversation so far is summarised.
Cmd compactNow(App& app, std::string_view line) {
  std::string_view focus = trimSpace(line);
  focus.remove_prefix(firstWord(focus).size());
  if (app.turn.busy() || app.turn.confirm()) {
    note(app, "wait for the current turn to finish before compacting.");
    return {};
  }
  if (!compactable(app)) {
    note(app, "nothing to compact yet.");
    return {};
  }
  if (budgetLeft(app) <= 0) {
    addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = budgetNote(app)});
    return {};
  }
  app.screen = Screen::chat;
  return startCompaction(app, CompactWhy::asked, std::string(trimSpace(focus)));
}

}  // namespace

bool isExactCmd(std::string_view word) {
  for (const auto& row : slashCmds)
    if (firstWord(row.name) == word) return true;
  return false;
}

Cmd runCmd(App& app, const std::string& line) {
  const std::string c = lowerAscii(firstWord(line));
  if (c == "/exit" || c == "/quit") return quitTurn(app);
  if (c == "/retry" && !app.lastUser.empty() && !app.turn.busy()) {
    // With the budget used up sendText refuses the line, so the exchange
    // it would replace must stay.
    if (budgetLeft(app) > 0) popLastExchange(app);
    const std::string again = app.lastUser;
    return sendText(app, again);
  }

  Cmd next;
  if (c == "/help") {
    note(app, helpText());
  } else if (c == "/model") {
    app.pickers.show(Picker::model, app.chosen.model);
  } else if (c == "/effort") {
    app.pickers.show(Picker::effort, app.chosen.effort);
  } else if (c == "/clear") {
    // A running turn belongs to the conversation being cleared.
    next = stopTurn(app);
    cutBack(app, 1, 0);
    app.selCard = -1;
    app.scroll = 0;
  } else if (c == "/reset") {
    // A reply under way is stopped as esc stops it, marked and charged,
    // before the context it belongs to is forgotten.
    next = interruptTurn(app);
    cutBack(app, 1, app.msgs.size());
    note(app, "context reset.");
  } else if (c == "/retry") {
    note(app, "nothing to retry.");
  } else if (c == "/compact") {
    next = compactNow(app, line);
  } else if (c == "/run") {
    next = runDirect(app, line);
  } else if (c == "/cwd") {
    note(app, "`" + currentDir() + "`");
  } else if (c == "/copy") {
    const std::string t = lastReply(app);
    note(app, t.empty() ? std::string("nothing to copy.") : "**last reply:**\n" + t);
    // A paste hands the clipboard to a shell: no control there but line
    // breaks and tabs (a bracketed paste's end would run what follows), and
    // no key.
    if (!t.empty() && app.clipboard)
      next = tea::write<Msg>(term::osc52(ui::clipboardSafe(t, app.apiKey)));
  } else if (c == "/keys") {
    if (!app.apiKey.empty() && keyFits(app.apiKey))
      note(app, "key: `" + maskKey(app.apiKey) + "` · " + hostName());
    else if (app.apiKey.empty() && !builtinService())
      note(app, "no key (none is sent) · " + hostName());
    else
      note(app, "no token — run the login flow to provision one");
  } else if (c == "/sid") {
    note(app, sessionCard(app.session));
  } else if (c == "/about") {
    const auto m = static_cast<size_t>(app.chosen.model) % app.models.size();
    const auto e = static_cast<size_t>(app.chosen.effort) % efforts.size();
    std::string about = fmt::format("**VELMAR** v{} · terminal coding agent\nmodel {} · effort {}",
                                    velmarVersion, app.models[m].shown, efforts[e].name);
    if (app.sandbox.mode != SandboxMode::off)
      about += fmt::format("\nsandbox {}", sandboxName(app.sandbox.mode));
    about += fmt::format("\napproval {}", approvalName(app.approval));
    for (const std::string& file : app.projectNotes.files)
      about += "\ninstructions `" + file + "`";
    note(app, about);
  }
  app.screen = Screen::chat;
  return next;
}

std::string sessionCard(const LiveSession& session) {
  std::string title;
  if (!session.title.empty())
    title = "**" + session.title + "**";
  else if (session.titleStarted)
    title = "_naming…_";
  else
    title = "_— set after your first message_";
  std::string card =
      fmt::format("**session**\n- id `{}`\n- title {}\n- created {}\n- tokens spent {}", session.id,
                  title, localStamp(session.start), session.tokens);
  if (!session.file.empty()) card += "\n- file `" + session.file + "`";
  return card;
}

std::string lastReply(const App& app) {
  for (auto it = app.msgs.rbegin(); it != app.msgs.rend(); ++it)
    if (it->kind == MsgKind::assistant && !it->text.empty()) return it->text;
  return "";
}

void popLastExchange(App& app) {
  size_t records = app.history.size();
  while (records > 1) {
    records -= 1;
    if (app.history[records].role == "user") break;
  }
  // The echo of a direct /run is a user entry too, but no history record
  // belongs to it; the cut goes before the last line that was sent, where
  // the history was cut. Sent lines never begin with "/".
  size_t entries = app.msgs.size();
  for (size_t i = app.msgs.size(); i > 0; --i) {
    if (app.msgs[i - 1].kind == MsgKind::user && !app.msgs[i - 1].text.starts_with('/')) {
      entries = i - 1;
      break;
    }
  }
  cutBack(app, records, entries);
}
