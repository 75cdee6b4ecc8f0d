#include "core/app.h"

ProgramHandle program;
std::string startDir;

std::string toolCall::summary() const {
  if (Tool == "list") return "list " + Path;
  if (Tool == "read") return "read " + Path;
  if (Tool == "write") return "write " + Path;
  return command();
}
