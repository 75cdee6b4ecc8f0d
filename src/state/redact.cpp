#include "state/redact.h"

#include "state/config.h"

std::string redactKey(std::string_view text) {
  // apiKey is written only before the interface starts; reading it here from
  // any thread afterwards is safe.
  const std::string_view key = apiKey;
  if (key.size() < 16 || text.find(key) == std::string_view::npos) return std::string(text);
  const std::string masked = maskKey(key);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(key, pos)) != std::string_view::npos; pos = hit + key.size()) {
    out.append(text.substr(pos, hit - pos));
    out += masked;
  }
  out.append(text.substr(pos));
  return out;
}
