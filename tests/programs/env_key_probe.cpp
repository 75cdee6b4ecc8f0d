// Takes the key from the environment as the program does at start, then
// shows what the key taken was and what /proc/self/environ still holds (one
// entry a line), so a test can check that no copy of the key is left there.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "state/config.h"

int main() {
  const auto key = takeEnvKey();
  std::ifstream in("/proc/self/environ", std::ios::binary);
  std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : block)
    if (c == '\0') c = '\n';
  std::printf("@@key=%s\n%s", key ? key->c_str() : "(none)", block.c_str());
  return 0;
}
