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
#include <mutex>
#include <optional>
#include <thread>

#include "core/catalog.h"
#include "core/utf8.h"
#include "state/atomic_file.h"
#include "state/hidden_input.h"
#include "state/settings.h"

std::string apiKey;

namespace {

std::mutex dataDirMu;
std::string dataDirPath;
bool dataDirSet = false;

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

std::string configPath() { return dataDir() + "/config.json"; }

// Terminal colours of the sign-in.
constexpr const char* boldRed = "\x1b[1;31m";
constexpr const char* dimGrey = "\x1b[2;37m";
constexpr const char* green = "\x1b[32m";
constexpr const char* reset = "\x1b[0m";
constexpr const char* clearScreen = "\x1b[2J\x1b[H";

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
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

void initDataDir() {
  std::string dir = homeDir();
  dir = dir.empty() ? ".velmar" : (dir.back() == '/' ? dir : dir + "/") + ".velmar";
  makeDirs(dir);
  std::lock_guard lock(dataDirMu);
  dataDirPath = std::move(dir);
  dataDirSet = true;
}

std::string dataDir() {
  {
    std::lock_guard lock(dataDirMu);
    if (dataDirSet) return dataDirPath;
  }
  initDataDir();
  std::lock_guard lock(dataDirMu);
  return dataDirPath;
}

std::optional<std::string> takeEnvKey() {
  const char* env = std::getenv(apiKeyEnv);
  if (env == nullptr) return std::nullopt;
  std::string key = env;
  ::unsetenv(apiKeyEnv);
  if (key.empty()) return std::nullopt;
  return key;
}

ConfigMap loadConfig() {
  ConfigMap cfg;
  auto text = statefile::readFile(configPath());
  if (!text) return cfg;
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return cfg;
  for (auto& [k, v] : j.items()) cfg[k] = v;
  return cfg;
}

void saveConfig(const ConfigMap& cfg) {
  std::string text;
  try {
    // nlohmann's object is an ordered std::map, so members come out sorted
    // by the bytes of their names.
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : cfg) j[k] = v;
    text = j.dump();
  } catch (...) {
    return;  // not serialisable (e.g. a string that is not UTF-8)
  }
  statefile::writeFileAtomic(configPath(), text);
}

std::string savedToken() {
  ConfigMap cfg = loadConfig();
  auto it = cfg.find("auth");
  if (it == cfg.end() || !it->second.is_object()) return "";
  auto key = it->second.find("key");
  if (key == it->second.end() || !key->is_string()) return "";
  return key->get<std::string>();
}

std::string savedEmail() {
  ConfigMap cfg = loadConfig();
  auto it = cfg.find("auth");
  if (it == cfg.end() || !it->second.is_object()) return "";
  auto email = it->second.find("email");
  if (email == it->second.end() || !email->is_string()) return "";
  return email->get<std::string>();
}

void saveAuth(const std::string& email, const std::string& key) {
  ConfigMap cfg = loadConfig();
  cfg["auth"] = nlohmann::json{{"email", email}, {"key", key}};
  saveConfig(cfg);
}

void loadPrefs() {
  ConfigMap cfg = loadConfig();
  if (auto it = cfg.find("model"); it != cfg.end() && it->second.is_string()) {
    const auto& name = it->second.get_ref<const std::string&>();
    for (size_t i = 0; i < models.size(); ++i)
      if (models[i].request == name) {
        modelIdx = static_cast<int64_t>(i);
        break;
      }
  }
  if (auto it = cfg.find("effort"); it != cfg.end() && it->second.is_string()) {
    const auto& name = it->second.get_ref<const std::string&>();
    for (size_t i = 0; i < efforts.size(); ++i)
      if (efforts[i].name == name) {
        effortIdx = static_cast<int64_t>(i);
        break;
      }
  }
}

void savePrefs() {
  ConfigMap cfg = loadConfig();
  int64_t m = modelIdx.load();
  int64_t e = effortIdx.load();
  if (m >= 0 && m < static_cast<int64_t>(models.size()))
    cfg["model"] = std::string(models[static_cast<size_t>(m)].request);
  if (e >= 0 && e < static_cast<int64_t>(efforts.size()))
    cfg["effort"] = std::string(efforts[static_cast<size_t>(e)].name);
  saveConfig(cfg);
}

const RE2& keyPattern() {
  static const RE2 re(RE2::QuoteMeta(std::string(keyPrefix)) + "[A-Za-z0-9_-]{20,128}");
  return re;
}

bool validKey(std::string_view key) {
  return RE2::FullMatch(re2::StringPiece(key.data(), key.size()), keyPattern());
}

std::string maskKey(std::string_view key) {
  std::string masked = std::string(keyPrefix) + "…";
  if (key.size() >= 4) masked.append(key.substr(key.size() - 4));
  return masked;
}

std::string doLogin() {
  if (validKey(apiKey)) {
    std::string email = savedEmail();
    return email.empty() ? maskKey(apiKey) : email;
  }

  out(std::string(clearScreen));
  out(std::string(boldRed) + "\n  VELMAR  " + reset + dimGrey + "Terminal Coding Agent" + reset + "\n");
  out(std::string(dimGrey) + "  " + hostName() + " · quinto" + reset + "\n" + "\n");
  out(std::string(dimGrey) + "  Paste your API key — create one at " + reset + boldRed + keyPageURL() +
      reset + "\n");
  out(std::string(dimGrey) + "  Stored in ~/.velmar/config.json on this machine only." + reset + "\n" +
      "\n");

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
      if (trimmed.empty() && !overlong) continue;
      if (!overlong && validKey(trimmed)) {
        key = std::string(trimmed);
        break;
      }
      out(std::string(boldRed) + "\n  that is not a Velmar key — they start with " +
          std::string(keyPrefix) + reset + "\n");
    }
  }

  apiKey = key;
  saveAuth("", key);
  std::string masked = maskKey(key);
  out(std::string(green) + "\n  key saved · " + masked + reset);
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  return masked;
}
