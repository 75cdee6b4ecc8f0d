// The command line: the grammar of options and values, the program's own
// options, and the texts of --help and --version.
#include "app/cli.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cli::Action;
using cli::Arity;

// Matches as "name=value name", or "error: <message>".
std::string shownScan(const std::vector<std::string_view>& args,
                      std::span<const cli::OptionRow> table) {
  // The table is an argument, so these tests check the grammar on its own, apart from the
  // program's real options.
  auto r = cli::scanArgs(args, table);
  // An error replaces the whole result: for `--yes --print` the good match of `--yes` is not
  // shown, only the message about the missing value.
  if (auto* err = std::get_if<cli::ParseError>(&r)) return "error: " + err->message;
  std::string out;
  for (const cli::Match& m : std::get<std::vector<cli::Match>>(r)) {
    // The space goes before each match but the first, so no scan ends in a stray space and no
    // arguments at all give an empty string.
    if (!out.empty()) out += ' ';
    out += m.row->longName;
    // The test is whether a value is present, not whether it has text: `--print=` shows as
    // "print=", while `--resume` with nothing after it shows as "resume".
    if (m.value) out += "=" + std::string(*m.value);
  }
  return out;
}

// Every kind of option, as later features will add them.
constexpr cli::OptionRow grammarTable[] = {
    {"print", 'p', Arity::required, "TEXT", "", nullptr, false},
    {"resume", 0, Arity::optional, "ID", "", nullptr, false},
    {"yes", 'y', Arity::none, "", "", nullptr, true},
};

// The three arities differ in how they treat the next word. A required value takes it whatever it
// looks like, so `--print --yes` is one match. An optional value takes it only if it is not an
// option, so `--resume -y` is two. A flag never takes it, so `-y hello` leaves "hello" as an
// unexpected argument.
TEST(CliScan, OptionsAndTheirValues) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, ""},
      {"value in the next word", {"-p", "hi there"}, "print=hi there"},
      {"a dash alone is a value", {"-p", "-"}, "print=-"},
      {"the next word is the value even when it looks like an option",
       {"--print", "--yes"},
       "print=--yes"},
      {"value attached to the short name", {"-phi"}, "print=hi"},
      {"value after an equals sign", {"--print=a=b"}, "print=a=b"},
      {"empty value after an equals sign", {"--print="}, "print="},
      {"short value missing",
       {"-p"},
       "error: velmar: option '-p' needs a value (try velmar --help)"},
      {"long value missing",
       {"--yes", "--print"},
       "error: velmar: option '--print' needs a value (try velmar --help)"},
      {"optional value left out at the end", {"--resume"}, "resume"},
      {"optional value in the next word", {"--resume", "abc"}, "resume=abc"},
      {"optional value not taken from an option", {"--resume", "-y"}, "resume yes"},
      {"optional value attached", {"--resume=abc"}, "resume=abc"},
      {"order kept, repeats kept",
       {"-y", "--resume", "x", "-p", "q", "--yes"},
       "yes resume=x print=q yes"},
      {"flag given a value",
       {"--yes=1"},
       "error: velmar: option '--yes' takes no value (try velmar --help)"},
      {"letters after a short flag",
       {"-yy"},
       "error: velmar: unknown option '-yy' (try velmar --help)"},
      {"unknown long option",
       {"--bogus"},
       "error: velmar: unknown option '--bogus' (try velmar --help)"},
      {"unknown long option with a value",
       {"--bogus=1"},
       "error: velmar: unknown option '--bogus' (try velmar --help)"},
      {"unknown short option", {"-x"}, "error: velmar: unknown option '-x' (try velmar --help)"},
      {"a prefix of a long name is not the name",
       {"--pri", "x"},
       "error: velmar: unknown option '--pri' (try velmar --help)"},
      {"two dashes alone", {"--"}, "error: velmar: unknown option '--' (try velmar --help)"},
      {"a word that is no option",
       {"-y", "hello"},
       "error: velmar: unexpected argument 'hello' (try velmar --help)"},
      {"a dash alone", {"-"}, "error: velmar: unexpected argument '-' (try velmar --help)"},
      {"an empty word", {""}, "error: velmar: unexpected argument '' (try velmar --help)"},
      {"the first error is the one reported",
       {"--bogus", "stray"},
       "error: velmar: unknown option '--bogus' (try velmar --help)"},
      {"control bytes in a bad word are shown, not sent",
       {"--\x1b]0;pwned\x07"},
       "error: velmar: unknown option '--^[]0;pwned^G' (try velmar --help)"},
  };
  // EXPECT lets the remaining cases run after a failure, and the streamed name tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(shownScan(c.args, grammarTable), c.want) << c.name;
}

// What `velmar ARGS` does, or "error: <message>".
std::string shownParse(const std::vector<std::string_view>& args) {
  // Unlike scanArgs this takes no table, and it also applies rules beyond the grammar, such as
  // options that work only with -p.
  auto r = cli::parseArgs(args);
  if (auto* err = std::get_if<cli::ParseError>(&r)) return "error: " + err->message;
  const cli::Options& o = std::get<cli::Options>(r);
  // Three states must stay apart: no `--resume` adds nothing, `--resume` alone adds " resume=",
  // and `--resume 0A1b` adds " resume=0A1b". Both run and print append it.
  const std::string resume = o.resume ? " resume=" + *o.resume : "";
  switch (o.action) {
    case Action::run:
      return "run" + resume;
    case Action::sessions:
      return "sessions";
    case Action::models:
      return "models";
    case Action::help:
      return "help";
    case Action::version:
      return "version";
    case Action::print: {
      // The brackets mark where the request begins and ends, so it can't be confused with the
      // words added after it.
      std::string out = "print[" + o.request + "]";
      if (o.yes) out += " yes";
      if (o.json) out += " json";
      if (o.model) out += " model=" + *o.model;
      if (o.effort) out += " effort=" + *o.effort;
      // Zero stands for no timeout given. The parser refuses 0 itself, so a value the user set is
      // always shown.
      if (o.idleTimeout > 0) out += " idle=" + std::to_string(o.idleTimeout);
      return out + resume;
    }
  }
  // Reached only by an action without a case above; no test expects "?", so such an action fails
  // its test.
  return "?";
}

// The order of the words does not decide which action wins: help beats version, and version,
// models and sessions each beat -p. A bad word beats them all, so `--help --bogus` is an error.
TEST(CliParse, TheProgramsOptions) {
  struct Case {
    std::vector<std::string_view> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "run"},
      {{"--help"}, "help"},
      {{"-h"}, "help"},
      {{"--version"}, "version"},
      {{"-V"}, "version"},
      {{"--version", "--help"}, "help"},
      {{"-h", "-V"}, "help"},
      {{"--version", "--version"}, "version"},
      {{"--help", "--bogus"}, "error: velmar: unknown option '--bogus' (try velmar --help)"},
      {{"-v"}, "error: velmar: unknown option '-v' (try velmar --help)"},
      {{"--help=me"}, "error: velmar: option '--help' takes no value (try velmar --help)"},
      {{"chat"}, "error: velmar: unexpected argument 'chat' (try velmar --help)"},
      {{"-p", "fix it"}, "print[fix it]"},
      {{"--print=-"}, "print[-]"},
      {{"-p", "x", "--yes", "--json", "--model", "velmar-x0.5", "--effort=max"},
       "print[x] yes json model=velmar-x0.5 effort=max"},
      {{"--json", "--effort", "low", "-pq"}, "print[q] json effort=low"},
      {{"-p", "x", "--help"}, "help"},
      {{"--version", "-p", "x"}, "version"},
      {{"--help", "--json"}, "help"},
      {{"-p"}, "error: velmar: option '-p' needs a value (try velmar --help)"},
      {{"--resume"}, "run resume="},
      {{"--resume", "0A1b"}, "run resume=0A1b"},
      {{"-p", "x", "--resume"}, "print[x] resume="},
      {{"--resume", "-p", "x"}, "print[x] resume="},
      {{"--resume=ab", "-p", "x"}, "print[x] resume=ab"},
      {{"--sessions"}, "sessions"},
      {{"-p", "x", "--yes", "--sessions"}, "sessions"},
      {{"--sessions", "--help"}, "help"},
      {{"--sessions=all"}, "error: velmar: option '--sessions' takes no value (try velmar --help)"},
      {{"--yes"}, "error: velmar: option '--yes' works only with -p (try velmar --help)"},
      {{"--model", "velmar-x1"},
       "error: velmar: option '--model' works only with -p (try velmar --help)"},
      // The models are known only once config.json is read: the name is
      // checked then (the headless end-to-end tests show it).
      {{"-p", "x", "--model", "gpt"}, "print[x] model=gpt"},
      {{"--models"}, "models"},
      {{"-p", "x", "--models"}, "models"},
      {{"--models", "--version"}, "version"},
      {{"--models=x"}, "error: velmar: option '--models' takes no value (try velmar --help)"},
      {{"-p", "x", "--effort", "Max"},
       "error: velmar: unknown effort 'Max' (the efforts: low, medium, high, max)"},
      {{"-p", "x", "--effort", "\x1b[2J"},
       "error: velmar: unknown effort '^[[2J' (the efforts: low, medium, high, max)"},
      {{"-p", "x", "--idle-timeout", "30"}, "print[x] idle=30"},
      {{"-p", "x", "--idle-timeout=86400"}, "print[x] idle=86400"},
      {{"--idle-timeout", "30"},
       "error: velmar: option '--idle-timeout' works only with -p (try velmar --help)"},
  };
  // 0 and 86401 lie just outside the accepted range, whose upper end 86400 is accepted in the
  // table above. The twenty-digit number is too large for a 64-bit integer, so overflow must be
  // refused rather than wrapped.
  for (const char* bad : {"0", "86401", "-5", "1.5", "", "99999999999999999999", "ten"}) {
    // The two adjacent literals are joined before any `+` is applied, so the first `+` already has
    // a std::string on its right.
    const std::string want = "error: velmar: --idle-timeout takes a whole number of seconds "
                             "from 1 to 86400, not '" + std::string(bad) + "'";
    // The argument is a view into a temporary string, which lives until this whole expression is
    // done. Keeping the list in a variable first would leave the view dangling.
    EXPECT_EQ(shownParse({"-p", "x", "--idle-timeout=" + std::string(bad)}), want) << bad;
  }
  for (const auto& c : cases) {
    std::string joined;
    for (auto a : c.args) joined += std::string(a) + " ";
    EXPECT_EQ(shownParse(c.args), c.want) << "velmar " << joined;
  }
}

TEST(CliTable, NamesAreUniqueAndEveryRowIsComplete) {
  std::set<std::string_view> longs;
  std::set<char> shorts;
  for (const auto& s : cli::optionTable()) {
    // insert reports false in `second` when the name is already in the set, which is how a
    // duplicate is caught.
    EXPECT_TRUE(longs.insert(s.longName).second) << s.longName;
    // A short name of 0 means there is none. Without this check, two such options would count as
    // duplicates.
    if (s.shortName) {
      EXPECT_TRUE(shorts.insert(s.shortName).second) << s.shortName;
    }
    EXPECT_FALSE(s.help.empty()) << s.longName;
    // The scan tests use rows with a null apply, but the program's own rows must each have one.
    EXPECT_NE(s.apply, nullptr) << s.longName;
    // This checks both directions: a flag must not name a value, and an option that takes one must
    // name it.
    EXPECT_EQ(s.valueName.empty(), s.arity == Arity::none) << s.longName;
  }
}

TEST(CliHelp, NamesEveryOptionVariableAndFileWithinEightyColumns) {
  const std::string help = cli::helpText();
  // ASSERT stops the test here on failure; passing also proves the text is not empty, which back()
  // below needs.
  ASSERT_TRUE(help.starts_with("Usage: velmar [OPTION]...\n")) << help;
  EXPECT_EQ(help.back(), '\n');
  for (const auto& s : cli::optionTable()) {
    EXPECT_NE(help.find("--" + std::string(s.longName)), std::string::npos) << s.longName;
    // The row's help must appear unbroken, so wrapping it over two lines would fail here.
    EXPECT_NE(help.find(s.help), std::string::npos) << s.longName;
    if (s.shortName) {
      // The braces build a two-character string such as "-p"; parentheses would mean a repeat
      // count and a character instead.
      EXPECT_NE(help.find(std::string{'-', s.shortName} + ", --" + std::string(s.longName)),
                std::string::npos);
    }
  }
  // These words are listed by hand, so a renamed variable or file must be changed here too.
  for (const char* word :
       {"VELMAR_BASE_URL", "VELMAR_API_KEY", "VELMAR_MODEL", "NO_COLOR", "COLORTERM", "https://velmar.dev",
        "velmar -p REQUEST", "velmar-x0.5", "medium", "130 interrupted",
        "~/.velmar/config.json", "~/.velmar/usage.json", "~/.velmar/audit.log",
        "~/.velmar/sessions/"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
  std::istringstream lines(help);
  // size() counts bytes without the newline, so a line of 80 passes and 81 fails; a character of
  // several UTF-8 bytes counts more than once.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(CliVersion, NameVersionAndCommitWhenKnown) {
  // An empty commit drops the whole parenthesis, not just the hash inside it.
  EXPECT_EQ(cli::versionText("1.0.0", ""), "velmar 1.0.0\n");
  EXPECT_EQ(cli::versionText("2.3.4", "0123456789ab-dirty"),
            "velmar 2.3.4 (commit 0123456789ab-dirty)\n");
}

}  // namespace
