// Shell completion scripts for bash and zsh, written from the option table so
// that a new option completes without touching them.
#pragma once

#include <span>
#include <string>

#include "app/cli.h"

namespace cli {

// A bash script defining the completion of "velmar": every option, and
// nothing after an option whose value is free text.
std::string bashCompletion(std::span<const OptionRow> table);

// A zsh completion function file (#compdef velmar) for `_arguments`, with
// each option's help line as its description.
std::string zshCompletion(std::span<const OptionRow> table);

}  // namespace cli
