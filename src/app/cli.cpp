/*
 * Turns the words of the command line into an Options value, or into one error line, and writes
 * the help, version and unknown-model texts. One constant table drives both directions: each row
 * says how an option is spelled, whether it takes a value and which function records it, and the
 * help text is laid out from the same rows. Parsing runs in two passes: scanArgs only matches
 * words to rows and values, then parseArgs applies the matches in order and checks the combined
 * result. The matches point into the table and view the caller's words, so both must outlive them,
 * while Options holds its own copies.
 */
#include "app/cli.h"

#include <fmt/format.h>

#include <algorithm>

#include "state/catalog.h"
#include "state/settings.h"
#include "ui/safe_text.h"

namespace cli {
namespace {

// A new option is a row here and a field in Options.
constexpr OptionRow options[] = {
    {"help", 'h', Arity::none, "", "show this help and exit",
     [](Options& o, std::string_view) { o.action = Action::help; }, false},
    {"version", 'V', Arity::none, "", "show the version and the build's commit, and exit",
     [](Options& o, std::string_view) {
       // Together with --help assigning its action unconditionally, this test makes the order
       // irrelevant: in "-h -V" the version leaves help standing, in "-V -h" help overwrites the
       // version.
       if (o.action != Action::help) o.action = Action::version;
     },
     false},
    {"print", 'p', Arity::required, "REQUEST",
     "run one request without the interface ('-': stdin)",
     [](Options& o, std::string_view v) {
       // Gives way to any action already chosen, so "--sessions -p x" still lists the sessions.
       // The request text is stored all the same, and a repeated -p keeps the last one.
       if (o.action == Action::run) o.action = Action::print;
       o.request = std::string(v);
     },
     false},
    {"yes", 0, Arity::none, "", "run steps that need confirmation (else skipped)",
     [](Options& o, std::string_view) { o.yes = true; }, true},
    {"json", 0, Arity::none, "", "one JSON object per line for each event",
     [](Options& o, std::string_view) { o.json = true; }, true},
    {"model", 0, Arity::required, "NAME", "the model for this run, not saved",
     [](Options& o, std::string_view v) { o.model = std::string(v); }, true},
    {"effort", 0, Arity::required, "LEVEL", "the effort for this run, not saved",
     [](Options& o, std::string_view v) { o.effort = std::string(v); }, true},
    {"idle-timeout", 0, Arity::required, "SECONDS",
     "end a reply that brings no text that long",
     [](Options& o, std::string_view v) { o.idleText = std::string(v); }, true},
    {"sandbox", 0, Arity::required, "MODE",
     "confine tools: off, workspace or workspace-offline",
     [](Options& o, std::string_view v) { o.sandbox = std::string(v); },
     false},
    {"approval", 0, Arity::required, "MODE",
     "what asks: destructive, edits, all or read-only",
     [](Options& o, std::string_view v) { o.approval = std::string(v); },
     false},
    {"resume", 0, Arity::optional, "ID", "go on with a session: the last one here, or ID",
     [](Options& o, std::string_view v) { o.resume = std::string(v); }, false},
    {"sessions", 0, Arity::none, "", "list the saved sessions, newest first, and exit",
     [](Options& o, std::string_view) {
       // Replaces print as well as run, so it beats -p on either side of it. Between --sessions
       // and --models the first one given stays, since neither replaces the other.
       if (o.action == Action::run || o.action == Action::print) o.action = Action::sessions;
     },
     false},
    {"models", 0, Arity::none, "", "list the models the service offers, and exit",
     [](Options& o, std::string_view) {
       if (o.action == Action::run || o.action == Action::print) o.action = Action::models;
     },
     false},
};

// "a, b, c": the names a catalogue offers.
template <class Rows, class Name>
std::string namesOf(const Rows& rows, Name name) {
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += ", ";
    out += name(row);
  }
  return out;
}

std::string modelNames(const std::vector<ModelEntry>& rows) {
  return namesOf(rows, [](const ModelEntry& m) { return m.request; });
}

// A day: longer than any reply is worth waiting for.
constexpr int64_t maxIdleSeconds = 86400;

// The seconds of --idle-timeout, or 0 when the text is not a whole number
// from 1 to the bound.
int64_t idleSeconds(std::string_view text) {
  // The length limit comes before the conversion so that std::stoll cannot overflow and throw;
  // five digits are enough for 86400. Allowing digits alone also rules out signs and spaces, which
  // std::stoll would accept.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos)
    return 0;
  const int64_t n = std::stoll(std::string(text));
  // "99999" passes the length test and is turned down here. A typed "0" gives the same 0 as bad
  // text, so parseArgs refuses it instead of reading it as no limit.
  return n >= 1 && n <= maxIdleSeconds ? n : 0;
}

std::string effortNames() {
  return namesOf(efforts, [](const EffortEntry& e) { return std::string(e.name); });
}

// The offending word goes to a terminal: control bytes and broken UTF-8 in
// it are shown, never obeyed.
ParseError error(std::string_view before, std::string_view word, std::string_view after = "") {
  // `after` follows the closing quote directly, so a caller's text has to bring its own leading
  // space.
  return {fmt::format("velmar: {} '{}'{} (try velmar --help)", before, ui::displaySafeLine(word),
                      after)};
}

// The pointer refers to an element of the caller's table, not to a copy, and is null when no row
// has the name.
const OptionRow* findLong(std::span<const OptionRow> table, std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const OptionRow& s) { return s.longName == name; });
  return it == table.end() ? nullptr : &*it;
}

const OptionRow* findShort(std::span<const OptionRow> table, char c) {
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const OptionRow& s) { return s.shortName == c; });
  return it == table.end() ? nullptr : &*it;
}

// How the option was written, for messages: "--name" or "-n".
std::string spelled(const OptionRow& row, bool asLong) {
  // The braces matter: they build a string of two characters, while parentheses would pick the
  // constructor that repeats a character a given number of times.
  return asLong ? "--" + std::string(row.longName) : std::string{'-', row.shortName};
}

}  // namespace

std::span<const OptionRow> optionTable() {
  return options;
}

std::variant<std::vector<Match>, ParseError> scanArgs(std::span<const std::string_view> args,
                                                      std::span<const OptionRow> table) {
  std::vector<Match> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    // A lone "-" is refused here as an option word, yet "-p -" works because the required value is
    // consumed further down and never reaches this test.
    if (word.size() < 2 || word[0] != '-') return error("unexpected argument", word);
    const bool asLong = word[1] == '-';
    const OptionRow* row = nullptr;
    // The value written into the same word: after "=" for a long option,
    // the rest of the word for a short one.
    std::optional<std::string_view> attached;
    if (asLong) {
      std::string_view name = word.substr(2);
      // Only the first "=" splits, so "--model=a=b" gives the value "a=b". "--model=" attaches an
      // empty value, which still counts as one given.
      if (auto eq = name.find('='); eq != std::string_view::npos) {
        attached = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      row = findLong(table, name);
      // The message stops at the end of the name, so for "--foo=bar" it quotes only "--foo". A
      // bare "--" has an empty name and is refused here too; it does not end the options.
      if (row == nullptr || name.empty())
        return error("unknown option", word.substr(0, 2 + name.size()));
    } else {
      row = findShort(table, word[1]);
      // Flags cannot be bundled: "-hV" is an unknown option, not -h followed by -V. For an option
      // that takes a value the rest of the word is that value, as in "-pREQUEST".
      if (row == nullptr || (row->arity == Arity::none && word.size() > 2))
        return error("unknown option", word);
      if (word.size() > 2) attached = word.substr(2);
    }

    Match m{row, std::nullopt};
    switch (row->arity) {
      case Arity::none:
        // Only the long form gets this far with a value, as in "--yes=1"; a short flag with more
        // letters was refused above.
        if (attached) return error("option", spelled(*row, asLong), " takes no value");
        break;
      case Arity::required:
        if (attached) {
          m.value = attached;
        } else if (i + 1 < args.size()) {
          // Advancing `i` here keeps the loop from reading the value as an option of its own, so
          // "--model --yes" names a model "--yes" and does not set the flag.
          m.value = args[++i];
        } else {
          return error("option", spelled(*row, asLong), " needs a value");
        }
        break;
      case Arity::optional:
        if (attached) {
          m.value = attached;
        } else if (i + 1 < args.size() && !args[i + 1].starts_with("-")) {
          m.value = args[++i];
        }
        break;
    }
    out.push_back(m);
  }
  return out;
}

std::variant<Options, ParseError> parseArgs(std::span<const std::string_view> args) {
  auto scanned = scanArgs(args, optionTable());
  if (auto* err = std::get_if<ParseError>(&scanned)) return *err;
  const auto& matches = std::get<std::vector<Match>>(scanned);
  Options opts;
  // Everything is applied before anything is checked, because a later word can change the action.
  // When an option is repeated, the last value stays.
  for (const Match& m : matches) m.row->apply(opts, m.value.value_or(""));
  // These actions skip the checks below, so a bad effort name beside --sessions is no error.
  // Errors from the scan come earlier and still win: "--help --nope" fails.
  if (opts.action == Action::help || opts.action == Action::version ||
      opts.action == Action::sessions || opts.action == Action::models)
    return opts;
  // Needs the final action, which is why "--yes -p x" is accepted although --yes comes first.
  for (const Match& m : matches)
    if (m.row->printOnly && opts.action != Action::print)
      return error("option", spelled(*m.row, true), " works only with -p");
  if (opts.effort && !effortByName(*opts.effort))
    return ParseError{fmt::format("velmar: unknown effort '{}' (the efforts: {})",
                                  ui::displaySafeLine(*opts.effort), effortNames())};
  if (opts.idleText) {
    // From here on 0 can only mean that the option was not given, since a text that yields 0 ends
    // in the error below.
    opts.idleTimeout = idleSeconds(*opts.idleText);
    if (opts.idleTimeout == 0)
      return ParseError{fmt::format(
          "velmar: --idle-timeout takes a whole number of seconds from 1 to {}, not '{}'",
          maxIdleSeconds, ui::displaySafeLine(*opts.idleText))};
  }
  return opts;
}

std::string helpText() {
  // "  -h, --help" or "      --model NAME", padded to one column.
  std::vector<std::string> names;
  // The widest name must be known before the first row can be padded, so the names are collected
  // first and printed in a second loop.
  size_t width = 0;
  for (const OptionRow& s : optionTable()) {
    // The six spaces match the length of "  -h, ", which keeps the long names aligned for options
    // without a letter.
    std::string n = s.shortName ? fmt::format("  -{}, ", s.shortName) : std::string(6, ' ');
    n += "--" + std::string(s.longName);
    if (s.arity == Arity::required) n += " " + std::string(s.valueName);
    if (s.arity == Arity::optional) n += " [" + std::string(s.valueName) + "]";
    width = std::max(width, n.size());
    names.push_back(std::move(n));
  }
  // This part is a plain string, so the braces in the config.json sample stand as written. Moved
  // into the fmt::format call below, they would have to be doubled.
  std::string out =
      "Usage: velmar [OPTION]...\n"
      "       velmar -p REQUEST [--yes] [--json] [--model NAME] [--effort LEVEL]\n"
      "                 [--idle-timeout SECONDS]\n"
      "A full-screen terminal coding agent: it streams a model's replies and runs\n"
      "the shell commands and file reads and writes the model asks for, in the\n"
      "folder it was started in. Without options it opens the interface.\n"
      "\n"
      "With -p it runs one request to its end without the interface: the reply\n"
      "goes to standard output, one line per tool run to standard error. A step\n"
      "that needs confirmation is skipped (the model is told) unless --yes.\n"
      "\n"
      "Every session is saved as it goes. --resume opens the last one started in\n"
      "this folder, or the one whose id begins with ID, with -p too; --sessions\n"
      "lists them (id, start, folder, title, tokens; tab-separated).\n"
      "\n"
      "Another compatible service: set VELMAR_BASE_URL, list its models in\n"
      "config.json as \"models\": [{\"id\": …, \"name\": …, \"description\": …}]\n"
      "(--models prints the ids it offers) or name one with VELMAR_MODEL.\n"
      "\n"
      "Options:\n";
  // The inner braces take `width` as the padding. "      --idle-timeout SECONDS" is the longest
  // name with 28 characters, so the descriptions start after 30. names[i] belongs to row i because
  // the first loop added one name per row.
  for (size_t i = 0; i < names.size(); ++i)
    out += fmt::format("{:<{}}  {}\n", names[i], width, optionTable()[i].help);
  // The placeholders are filled by position: models, efforts, base address, key prefix, daily
  // budget. Moving a line that holds one means moving its argument too.
  out += fmt::format(
      "\n"
      "Models: {}, unless config.json lists others.\n"
      "Efforts: {}.\n"
      "\n"
      "Exit status with -p: 0 done, 1 service error, 2 wrong use or no key,\n"
      "3 daily budget used up, 4 audit log not written, 130 interrupted.\n"
      "\n"
      "Environment:\n"
      "  VELMAR_BASE_URL  address of the chat-completions service\n"
      "                   (default {})\n"
      "  VELMAR_API_KEY   the API key for this run: no sign-in, never stored\n"
      "  VELMAR_MODEL     the model id for this run, listed or not; not saved\n"
      "  VELMAR_SANDBOX   the sandbox mode when --sandbox is not given\n"
      "  VELMAR_APPROVAL  the approval mode when --approval is not given\n"
      "  NO_COLOR         when set and not empty, no colours\n"
      "  COLORTERM        \"truecolor\" or \"24bit\" for 24-bit colours (else 256)\n"
      "\n"
      "Files:\n"
      "  ~/.velmar/config.json  the API key (keys start with {}), and the\n"
      "                         model and effort last chosen\n"
      "  ~/.velmar/usage.json   completion tokens used today ({} a day)\n"
      "  ~/.velmar/audit.log    one JSON line per shell command run and file written\n"
      "  ~/.velmar/history      the lines sent, for ctrl+p and ctrl+r (the newest 1000)\n"
      "  ~/.velmar/sessions/    one file per session, a JSON line per step of it\n"
      "\n"
      "Keys, slash commands and the safety rules: man velmar.\n",
      modelNames(builtinModels()), effortNames(), defaultBaseURL, keyPrefix, dailyBudget);
  return out;
}

ParseError unknownModel(std::string_view name, const std::vector<ModelEntry>& models,
                        std::string_view apiKey) {
  return {fmt::format("velmar: unknown model '{}' (the models: {})",
                      ui::displaySafeLine(name, apiKey),
                      modelNames(models))};
}

// Both forms end with a line break, unlike a ParseError message, which leaves it to whoever prints
// it.
std::string versionText(std::string_view version, std::string_view commit) {
  if (commit.empty()) return fmt::format("velmar {}\n", version);
  return fmt::format("velmar {} (commit {})\n", version, commit);
}

}  // namespace cli
