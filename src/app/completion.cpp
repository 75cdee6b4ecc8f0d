#include "app/completion.h"

#include <fmt/format.h>

namespace cli {
namespace {

// A description inside a single-quoted `_arguments` spec: the quote closes
// and reopens around an escaped one, and brackets and backslashes are
// escaped for `_arguments` itself.
std::string zshDescription(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      if (c == '[' || c == ']' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

// The spec of one spelling of an option: "--name=" or "-n+" when it takes a
// value (in the same word or the next), then the description, then the
// value's message (":NAME: " required, "::NAME: " optional).
std::string zshSpec(const OptionSpec& s, const std::string& spelling) {
  std::string spec = spelling;
  if (s.arity != Arity::none) spec += spelling.starts_with("--") ? "=" : "+";
  spec += "[" + zshDescription(s.help) + "]";
  if (s.arity == Arity::required) spec += ":" + std::string(s.valueName) + ": ";
  if (s.arity == Arity::optional) spec += "::" + std::string(s.valueName) + ": ";
  return "'" + spec + "'";
}

}  // namespace

std::string bashCompletion(std::span<const OptionSpec> table) {
  std::string words, freeValue;
  for (const OptionSpec& s : table) {
    const std::string spellings = (s.shortName ? fmt::format("-{} ", s.shortName) : std::string()) +
                                  "--" + std::string(s.longName);
    words += (words.empty() ? "" : " ") + spellings;
    if (s.arity == Arity::required) {
      std::string alternatives = spellings;
      for (char& c : alternatives)
        if (c == ' ') c = '|';
      freeValue += (freeValue.empty() ? "" : "|") + alternatives;
    }
  }
  std::string out =
      "# bash completion for velmar, written by its build from the option table.\n"
      "_velmar() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]}\n";
  if (!freeValue.empty())
    out += fmt::format(
        "  # The value of these options is free text: nothing to offer.\n"
        "  case ${{COMP_WORDS[COMP_CWORD-1]}} in\n"
        "    {}) COMPREPLY=(); return ;;\n"
        "  esac\n",
        freeValue);
  out += fmt::format(
      "  mapfile -t COMPREPLY < <(compgen -W '{}' -- \"$cur\")\n"
      "}}\n"
      "complete -F _velmar velmar\n",
      words);
  return out;
}

std::string zshCompletion(std::span<const OptionSpec> table) {
  std::string out =
      "#compdef velmar\n"
      "# zsh completion for velmar, written by its build from the option table.\n"
      "_arguments -s -S";
  for (const OptionSpec& s : table) {
    if (s.shortName) out += " \\\n  " + zshSpec(s, std::string{'-', s.shortName});
    out += " \\\n  " + zshSpec(s, "--" + std::string(s.longName));
  }
  out += "\n";
  return out;
}

}  // namespace cli
