/*
 * Derives each service address from one base, which is read from the environment anew on every
 * call rather than cached.
 */
#include "state/settings.h"

#include <cstdlib>

std::string baseURL() {
  std::string url(defaultBaseURL);
  if (const char* env = std::getenv(baseURLEnv); env != nullptr && *env != '\0') url = env;
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

bool builtinService() { return baseURL() == defaultBaseURL; }

std::string hostOf(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  // The path is already cut off here, so an '@' in it cannot be taken for the end of a user part:
  // u@h:81/a@b gives h:81.
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

std::string hostName() { return hostOf(baseURL()); }

std::string keyPageURL() { return baseURL() + "/api"; }

std::string chatURL() { return baseURL() + "/v1/chat/completions"; }

std::string modelsURL() { return baseURL() + "/v1/models"; }
