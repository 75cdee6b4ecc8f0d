#include "state/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "state/atomic_file.h"
#include "state/catalog.h"
#include "state/hidden_input.h"
#include "state/settings.h"
#include "state/state_lock.h"
#include "text/utf8.h"


namespace {

std::string homeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return "";
}

// mkdir -p with mode 0700 for every folder it creates.
void makeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

std::string configPath(const std::string& dataDir) { return dataPath(dataDir, configFile); }

// config.json as found: absent, or there but perhaps not readable as ours.
struct ConfigRead {
  bool exists = false;
  std::optional<ConfigMap> members;  // nothing when it cannot be read
};

ConfigRead readConfig(const std::string& dataDir) {
  const std::string path = configPath(dataDir);
  struct stat st {};
  // Only a file known to be absent is absent: one that cannot even be
  // looked at must not be overwritten either.
  if (::lstat(path.c_str(), &st) != 0) return {.exists = errno != ENOENT && errno != ENOTDIR};
  auto text = statefile::readFile(path);
  if (!text) return {.exists = true};
  return {.exists = true, .members = parseConfig(*text)};
}

std::string localStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buf[32];
  if (::localtime_r(&now, &tm) == nullptr || std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm) == 0)
    return "0";
  return buf;
}

// Bad copies are rare; this many within one second means something else is
// wrong.
constexpr int maxAsideNames = 100;

// Moves config.json to a fresh .bad- name. The new path, or the error.
struct Aside {
  std::string path;
  std::string error;
};

Aside moveAside(const std::string& dataDir) {
  const std::string from = configPath(dataDir);
  const std::string base = from + ".bad-" + localStamp();
  for (int n = 1; n <= maxAsideNames; ++n) {
    const std::string to = n == 1 ? base : base + "-" + std::to_string(n);
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) continue;
    if (::rename(from.c_str(), to.c_str()) != 0)
      return {.error = std::error_code(errno, std::generic_category()).message()};
    // A link keeps the mode of what it points to.
    if (::lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(to.c_str(), 0600);
    return {.path = to};
  }
  return {.error = "no free name for a copy"};
}

// Reads config.json under the lock, lets `change` set what it owns, and
// saves. A file that cannot be read is moved aside first, never overwritten.
SaveResult updateConfig(const std::string& dataDir, const std::function<void(ConfigMap&)>& change) {
  StateLock lock(dataDir);
  ConfigRead read = readConfig(dataDir);
  ConfigMap cfg;
  if (read.members) {
    cfg = std::move(*read.members);
  } else if (read.exists) {
    if (Aside aside = moveAside(dataDir); !aside.error.empty())
      return {.path = configPath(dataDir),
              .error = "it cannot be read and could not be moved aside: " + aside.error};
  }
  change(cfg);
  return saveConfig(dataDir, cfg);
}

// Terminal colours of the sign-in.
constexpr const char* boldRed = "\x1b[1;31m";
constexpr const char* dimGrey = "\x1b[2;37m";
constexpr const char* green = "\x1b[32m";
constexpr const char* reset = "\x1b[0m";
constexpr const char* clearScreen = "\x1b[2J\x1b[H";

// Writes `s` to the console as a terminal of `profile` shows it.
void show(const style::Profile& profile, const std::string& s) {
  const std::string shown = style::adapt(s, profile);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
}

// Reads standard input a line at a time through a 4096-byte buffer. Bytes
// after the line stay in the buffer for the next call.
class LineReader {
 public:
  // The next line with its "\n", or nothing at end of input or on an error
  // (a partial line is then dropped). A line longer than `keepMax` is read
  // to its end but only its first `keepMax` bytes are kept; `overlong` says
  // so.
  std::optional<std::string> next(bool& overlong) {
    std::string line;
    overlong = false;
    for (;;) {
      if (pos_ == len_) {
        ssize_t n = ::read(STDIN_FILENO, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pos_ = 0;
        len_ = static_cast<size_t>(n);
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
      size_t room = line.size() < keepMax ? keepMax - line.size() : 0;
      if (take > room) overlong = true;
      line.append(start, std::min(take, room));
      pos_ += take;
      if (nl) return line;
    }
  }

 private:
  // A key is at most 138 bytes; a much longer line is not one, and keeping
  // it whole would let endless input without line breaks eat the memory.
  static constexpr size_t keepMax = 64 * 1024;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
};

}  // namespace

std::string dataPath(const std::string& dataDir, std::string_view name) {
  if (dataDir.empty()) return {};
  return dataDir + "/" + std::string(name);
}

std::string makeDataDir() {
  std::string dir = homeDir();
  dir = dir.empty() ? ".velmar" : (dir.back() == '/' ? dir : dir + "/") + ".velmar";
  makeDirs(dir);
  return dir;
}

std::optional<std::string> takeEnvKey() {
  const char* env = std::getenv(apiKeyEnv);
  if (env == nullptr) return std::nullopt;
  std::string key = env;
  // The strings the process started with stay readable in
  // /proc/<pid>/environ after unsetenv drops them from the list: blank the
  // value of every entry of the variable (there may be more than one) where
  // it lies, then drop them.
  const std::string prefix = std::string(apiKeyEnv) + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) == 0) {
      char* value = *e + prefix.size();
      ::explicit_bzero(value, std::strlen(value));
    }
  }
  ::unsetenv(apiKeyEnv);
  if (key.empty()) return std::nullopt;
  return key;
}

ConfigMap loadConfig(const std::string& dataDir) {
  ConfigRead read = readConfig(dataDir);
  return read.members ? std::move(*read.members) : ConfigMap{};
}

std::optional<std::string> configReadError(const std::string& dataDir) {
  const std::string path = configPath(dataDir);
  const statefile::FileRead read = statefile::readStateFile(path);
  if (read.absent || read.text) return std::nullopt;
  return "velmar: " + path + " cannot be read (" + read.error +
         "); make it a readable file or remove it, then start again";
}

SaveResult saveConfig(const std::string& dataDir, const ConfigMap& cfg) {
  return statefile::writeFileAtomic(configPath(dataDir), configText(cfg));
}

std::string setAsideUnreadableConfig(const std::string& dataDir) {
  StateLock lock(dataDir);
  const ConfigRead read = readConfig(dataDir);
  if (!read.exists || read.members) return "";
  return moveAside(dataDir).path;
}

namespace {

// A string member of "auth", or "".
std::string authString(const std::string& dataDir, const char* name) {
  const nlohmann::json auth = configValue(loadConfig(dataDir), "auth");
  if (!auth.is_object()) return "";
  const auto it = auth.find(name);
  return it != auth.end() && it->is_string() ? it->get<std::string>() : "";
}

// A saved string member; "" when it is missing or not a string.
std::string savedName(const ConfigMap& cfg, const char* member) {
  const nlohmann::json value = configValue(cfg, member);
  return value.is_string() ? value.get<std::string>() : "";
}

}  // namespace

std::string savedToken(const std::string& dataDir) { return authString(dataDir, "key"); }

std::string savedEmail(const std::string& dataDir) { return authString(dataDir, "email"); }

SaveResult saveAuth(const std::string& dataDir, const std::string& email, const std::string& key) {
  return updateConfig(dataDir, [&](ConfigMap& cfg) {
    setConfigValue(cfg, "auth", nlohmann::json{{"email", email}, {"key", key}});
  });
}

int64_t readAutoCompact(const std::string& dataDir) {
  const nlohmann::json value = configValue(loadConfig(dataDir), "autoCompact");
  if (value.is_boolean()) return value.get<bool>() ? defaultAutoCompact : 0;
  if (value.is_number_unsigned() && value.get<uint64_t>() <= 100)
    return static_cast<int64_t>(value.get<uint64_t>());
  return defaultAutoCompact;
}

void loadPrefs(const std::string& dataDir, const std::vector<ModelEntry>& models, Choice& chosen) {
  const ConfigMap cfg = loadConfig(dataDir);
  if (auto row = modelByName(models, savedName(cfg, "model")))
    chosen.model = static_cast<int64_t>(*row);
  if (auto row = effortByName(savedName(cfg, "effort"))) chosen.effort = static_cast<int64_t>(*row);
}

SaveResult savePrefs(const std::string& dataDir, Pref which, const std::vector<ModelEntry>& models,
                     const Choice& chosen) {
  return updateConfig(dataDir, [which, &models, chosen](ConfigMap& cfg) {
    if (which == Pref::model) {
      const int64_t m = chosen.model;
      if (m >= 0 && m < static_cast<int64_t>(models.size()))
        setConfigValue(cfg, "model", std::string(models[static_cast<size_t>(m)].request));
    } else {
      const int64_t e = chosen.effort;
      if (e >= 0 && e < static_cast<int64_t>(efforts.size()))
        setConfigValue(cfg, "effort", std::string(efforts[static_cast<size_t>(e)].name));
    }
  });
}

const RE2& keyPattern() {
  static const RE2 re(RE2::QuoteMeta(std::string(keyPrefix)) + "[A-Za-z0-9_-]{20,128}");
  return re;
}

bool validKey(std::string_view key) {
  return RE2::FullMatch(re2::StringPiece(key.data(), key.size()), keyPattern());
}

bool keyFits(std::string_view key, bool builtin) {
  if (builtin) return validKey(key);
  if (key.size() > longestKey) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

bool keyFits(std::string_view key) { return keyFits(key, builtinService()); }

std::string keyHint(bool builtin) {
  if (builtin) return "that is not a Velmar key — they start with " + std::string(keyPrefix);
  return "that is not a key — 1 to " + std::to_string(longestKey) +
         " printable characters without spaces";
}

std::string maskKey(std::string_view key) {
  // Shorter keys of another service would show too much of themselves.
  constexpr size_t shownFrom = 16;
  if (key.empty() || key.starts_with(keyPrefix)) {
    std::string masked = std::string(keyPrefix) + "…";
    if (key.size() >= 4) masked.append(key.substr(key.size() - 4));
    return masked;
  }
  if (key.size() < shownFrom) return "…";
  return std::string(key.substr(0, 3)) + "…" + std::string(key.substr(key.size() - 4));
}

bool hasSavedAuth(const std::string& dataDir) {
  const nlohmann::json auth = configValue(loadConfig(dataDir), "auth");
  if (!auth.is_object()) return false;
  const auto it = auth.find("key");
  return it != auth.end() && it->is_string();
}

std::string doLogin(const std::string& dataDir, std::string& apiKey,
                    const style::Profile& profile) {
  const bool builtin = builtinService();
  if (keyFits(apiKey, builtin) && (builtin || !apiKey.empty() || hasSavedAuth(dataDir))) {
    std::string email = savedEmail(dataDir);
    if (!email.empty()) return email;
    return apiKey.empty() ? "no key" : maskKey(apiKey);
  }
  const auto out = [&profile](const std::string& s) { show(profile, s); };

  out(std::string(clearScreen));
  out(std::string(boldRed) + "\n  VELMAR  " + reset + dimGrey + "Terminal Coding Agent" + reset + "\n");
  out(std::string(dimGrey) + "  " + hostName() + " · quinto" + reset + "\n" + "\n");
  if (builtin)
    out(std::string(dimGrey) + "  Paste your API key — create one at " + reset + boldRed +
        keyPageURL() + reset + "\n");
  else
    out(std::string(dimGrey) + "  Paste your API key for " + reset + boldRed + hostName() + reset +
        dimGrey + " — or press enter if it needs none" + reset + "\n");
  out(std::string(dimGrey) + "  Stored in ~/.velmar/config.json on this machine only." + reset + "\n" +
      "\n");
  if (const std::string aside = setAsideUnreadableConfig(dataDir); !aside.empty())
    out(std::string(boldRed) + "  config.json could not be read — it is kept as " + aside + reset +
        "\n\n");

  LineReader in;
  std::string key;
  {
    HiddenInput hidden;
    for (;;) {
      out(std::string(dimGrey) + "  api key  " + boldRed + "> " + reset);
      bool overlong = false;
      auto line = in.next(overlong);
      // The enter key was not echoed either.
      if (hidden.active()) out("\n");
      if (!line) return "guest";
      std::string_view trimmed = utf8::trimSpace(*line);
      if (trimmed.empty() && !overlong && builtin) continue;
      if (!overlong && keyFits(trimmed, builtin)) {
        key = std::string(trimmed);
        break;
      }
      out(std::string(boldRed) + "\n  " + std::string(keyHint(builtin)) + reset + "\n");
    }
  }

  apiKey = key;
  const SaveResult saved = saveAuth(dataDir, "", key);
  std::string masked = key.empty() ? "no key" : maskKey(key);
  if (saved.ok())
    out(std::string(green) + "\n  key saved · " + masked + reset);
  else
    out(std::string(boldRed) + "\n  key not saved · " + saved.path + ": " + saved.error + reset);
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  return masked;
}
