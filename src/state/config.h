// The private data folder, config.json (saved key, model and effort), the
// key format and the console sign-in.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

// config.json in memory: its top-level members by name.
using ConfigMap = std::map<std::string, nlohmann::json>;

// The data folder: $HOME/.velmar (".velmar" in the working directory when no
// home folder can be found). Computed by initDataDir; if that has not run
// yet, the first call runs it.
std::string dataDir();

// Works out the data folder from the environment as it is now (HOME, else
// the password database) and creates it with any missing parents, mode 0700;
// a failure to create it is ignored. Called first thing by main; tests call
// it again after pointing HOME at a temporary folder.
void initDataDir();

// The key sent with every request. Set at start from savedToken() and at
// most once more by doLogin, before the interface starts.
extern std::string apiKey;

// The key in VELMAR_API_KEY when it is set and not empty, else nothing. The
// variable is removed from the environment, so the commands the model runs
// cannot read it. Call before any thread starts.
std::optional<std::string> takeEnvKey();

// The whole of config.json; an empty map when it is missing, unreadable, not
// JSON or not a JSON object.
ConfigMap loadConfig();

// Writes the map as config.json: compact, members in byte order of their
// names, mode 0600, replacing the old file in one step. Failures are ignored.
void saveConfig(const ConfigMap& cfg);

// "auth"."key" when it is a string (possibly empty), else "".
std::string savedToken();

// "auth"."email" when it is a non-empty string, else "".
std::string savedEmail();

// Replaces "auth" by {"email": email, "key": key}; other members stay.
void saveAuth(const std::string& email, const std::string& key);

// Sets modelIdx and effortIdx from the saved "model" and "effort" names; a
// missing, mistyped or unknown value leaves that index as it is.
void loadPrefs();

// Saves the request name of the selected model and the name of the selected
// effort; other members stay.
void savePrefs();

// The key format: the prefix, then 20 to 128 of [A-Za-z0-9_-], nothing else.
const RE2& keyPattern();
bool validKey(std::string_view key);

// The prefix, "…", and the key's last four bytes (the prefix and "…" alone
// for a key shorter than that). The full key is never shown.
std::string maskKey(std::string_view key);

// The console sign-in. With a valid apiKey it returns at once, silently:
// the saved e-mail, or the masked key. Otherwise it prints the banner and
// asks for a key on standard input until a valid one is given (saved, and
// its masked form returned) or the input ends ("guest", nothing stored).
std::string doLogin();
