#include "app/completion.h"

#include <fmt/format.h>

namespace cli {
namespace {

// A description inside a single-quoted `_arguments` entry: the quote closes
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

// The entry of one spelling of an option: "--name=" or "-n+" when it takes a
// value (in the same word or the next), then the description, then the
// value's message (":NAME: " required, "::NAME: " optional).
std::string zshEntry(const OptionRow& s, const std::string& spelling) {
  std::string entry = spelling;
  if (s.arity != Arity::none) entry += spelling.starts_with("--") ? "=" : "+";
  entry += "[" + zshDescription(s.help) + "]";
  if (s.arity == Arity::required) entry += ":" + std::string(s.valueName) + ": ";
  if (s.arity == Arity::optional) entry += "::" + std::string(s.valueName) + ": ";
  return "'" + entry + "'";
}

}  // namespace

std::string bashCompletion(std::span<const OptionRow> table) {
  std::string words, freeValue;
  for (const OptionRow& s : table) {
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

std::string zshCompletion(std::span<const OptionRow> table) {
  std::string out =
      "#compdef velmar\n"
      "# zsh completion for velmar, written by its build from the option table.\n"
      "_arguments -s -S";
  for (const OptionRow& s : table) {
    if (s.shortName) out += " \\\n  " + zshEntry(s, std::string{'-', s.shortName});
    out += " \\\n  " + zshEntry(s, "--" + std::string(s.longName));
  }
  out += "\n";
  return out;
}

}  // namespace cli
