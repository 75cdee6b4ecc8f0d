#include "core/app.h"

#include <atomic>

ProgramHandle program;
std::string startDir;

std::string toolCall::summary() const {
  if (Tool == "list") return "list " + Path;
  if (Tool == "read") return "read " + Path;
  if (Tool == "write") return "write " + Path;
  return command();
}

uint64_t nextTranscriptStamp() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}
