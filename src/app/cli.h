// The command line: the table of options, parsing the words into the
// options they ask for (or an error), and the texts of --help and --version.
// With no word given the program runs as it always has.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "state/catalog.h"

namespace cli {

// run: the interface; print: one request without it (-p); sessions: the
// list of stored sessions; models: the service's list of models.
enum class Action { run, print, sessions, models, help, version };

// What the command line asks for. An option adds its field here, its row to
// the table in cli.cpp and its entry to the manual page (doc/velmar.1.in, a
// test checks); --help and the shell completions follow the table.
struct Options {
  Action action = Action::run;
  std::string request;  // -p: the request, or "-" to read it from standard input
  bool yes = false;     // run steps that need confirmation
  bool json = false;    // events as JSON lines
  std::optional<std::string> model;   // a request name, checked once the models are known
  std::optional<std::string> effort;  // a valid effort name
  // --idle-timeout: how long a reply may bring no text before the turn is
  // given up; 0 for no limit. As given until checked.
  int64_t idleTimeout = 0;
  std::optional<std::string> idleText;
  std::optional<std::string> sandbox;  // --sandbox MODE, checked at start
  std::optional<std::string> approval;  // --approval MODE, checked at start
  // --resume: a session id or a prefix of one; empty for the last session
  // started in the working folder.
  std::optional<std::string> resume;
};

// Whether an option takes a value: none; always (the next word, whatever it
// is, or "--name=value" / "-nVALUE"); or only when one is attached or the
// next word does not begin with "-".
enum class Arity { none, required, optional };

struct OptionRow {
  std::string_view longName;  // without the dashes, e.g. "help"
  char shortName;             // e.g. 'h'; 0 for none
  Arity arity;
  std::string_view valueName;  // how --help names the value, e.g. "NAME"
  std::string_view help;       // one line for --help
  // Records the option in the result; `value` is empty for a flag and for an
  // optional value left out.
  void (*apply)(Options& opts, std::string_view value);
  // Means something only with -p; refused without it.
  bool printOnly;
};

// The program's options, in the order --help lists them.
std::span<const OptionRow> optionTable();

// One option found on the command line, with its value when it has one.
struct Match {
  const OptionRow* row;
  std::optional<std::string_view> value;
};

// The whole line for standard error, without its line break.
struct ParseError {
  std::string message;
};

// The options among `args` (the words after the program name), in order,
// looked up in `table`. The first word that is not an option, names no
// option or lacks its value is the error.
std::variant<std::vector<Match>, ParseError> scanArgs(std::span<const std::string_view> args,
                                                      std::span<const OptionRow> table);

// The program's options from its words: scanArgs with optionTable, each match
// applied in order. --help wins over --version whatever their order, and
// either over -p. An option that needs -p without it, or an effort name that
// is not in the catalogue, is an error (the latter listing the valid names).
std::variant<Options, ParseError> parseArgs(std::span<const std::string_view> args);

// Usage, every option of the table, the environment variables and the files.
std::string helpText();

// The error for --model NAME when no model of `models`, the catalogue in
// force, has that request name, listing those that do; runs of `apiKey` in
// the name show only its mask.
ParseError unknownModel(std::string_view name, const std::vector<ModelEntry>& models,
                        std::string_view apiKey);

// One line: "velmar 1.0.0", then " (commit abc123)" when the build knows
// its commit.
std::string versionText(std::string_view version, std::string_view commit);

}  // namespace cli
