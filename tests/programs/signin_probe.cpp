// Runs the console sign-in as the program does at start and reports what it
// returned, so tests can drive it through real standard input and output.
#include <cstdio>
#include <string>

#include "state/config.h"

int main() {
  const std::string dataDir = makeDataDir();
  std::string apiKey = savedToken(dataDir);
  std::string who = doLogin(dataDir, apiKey, style::detectProfile());
  std::printf("\n@@signin-result=%s\n@@signin-apikey=%s\n", who.c_str(), apiKey.c_str());
  return 0;
}
