// The private data folder, config.json (saved key, model and effort), the
// key format and the console sign-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "state/atomic_file.h"
#include "state/catalog.h"
#include "state/config_text.h"
#include "style/style.h"

// The state files in the data folder.
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view usageFile = "usage.json";

// The data folder, $HOME/.velmar (".velmar" in the working directory when no
// home folder can be found), worked out from the environment as it is now
// (HOME, else the password database) and created with any missing parents,
// mode 0700; a failure to create it is ignored. The start-up code calls it
// once and hands the path to whatever reads or writes the state files.
std::string makeDataDir();

// The path of `name` in the data folder `dataDir`. Empty, which no file can
// be opened at, when the folder is not known: a model made without one reads
// and writes nothing rather than files at the root.
std::string dataPath(const std::string& dataDir, std::string_view name);

// The key in VELMAR_API_KEY when it is set and not empty, else nothing. The
// variable is removed from the environment, so the commands the model runs
// cannot read it, and its value is blanked where the process's environment
// lies, so /proc/<pid>/environ does not show it either. Call before any
// thread starts.
std::optional<std::string> takeEnvKey();

// The whole of config.json in the data folder `dataDir`; an empty map when it
// is missing, unreadable, not JSON or not a JSON object.
ConfigMap loadConfig(const std::string& dataDir);

// Why config.json is there but cannot be read at all (no permission, not a
// regular file, too large), as a line for standard error; nothing when it is
// absent or readable, even if it is not our JSON. The start stops on it: a
// file that holds the sandbox's mode must never count as empty.
std::optional<std::string> configReadError(const std::string& dataDir);

// Writes the map as config.json in `dataDir`: compact, members in byte order
// of their names, mode 0600, replacing the old file in one step.
SaveResult saveConfig(const std::string& dataDir, const ConfigMap& cfg);

// When config.json exists but cannot be read as our JSON object, moves it to
// config.json.bad-<local date and time> (mode 0600), so that no save
// overwrites the key and whatever else it held. Returns the new path, or ""
// when nothing was moved. Every save does this first; the sign-in calls it
// so it can say so.
std::string setAsideUnreadableConfig(const std::string& dataDir);

// "auth"."key" when it is a string (possibly empty), else "".
std::string savedToken(const std::string& dataDir);

// "auth"."email" when it is a non-empty string, else "".
std::string savedEmail(const std::string& dataDir);

// Replaces "auth" by {"email": email, "key": key}; other members stay as
// they are in the file at that moment.
SaveResult saveAuth(const std::string& dataDir, const std::string& email, const std::string& key);

// Sets `chosen` from the saved "model" (a request name in `models`) and
// "effort" names; a missing, mistyped or unknown value leaves that row as
// it is.
void loadPrefs(const std::string& dataDir, const std::vector<ModelEntry>& models, Choice& chosen);

// The share of a model's context window (in percent) past which the
// conversation is compacted before a request: "autoCompact" in config.json,
// a whole number from 1 to 100, or 0 (or false) for never; 85 when it is
// absent or anything else.
inline constexpr int64_t defaultAutoCompact = 85;
int64_t readAutoCompact(const std::string& dataDir);

enum class Pref { model, effort };

// Saves one preference: the request name of the chosen row of `models`, or
// the name of the chosen effort. Every other member stays as it is in the
// file at that moment, so a choice saved by another copy of the program
// meanwhile is not undone.
SaveResult savePrefs(const std::string& dataDir, Pref which, const std::vector<ModelEntry>& models,
                     const Choice& chosen);

// The built-in service's key format: the prefix, then 20 to 128 of
// [A-Za-z0-9_-], nothing else.
const RE2& keyPattern();
bool validKey(std::string_view key);

// Whether `key` is one the service takes: the built-in service's format
// when `builtin`, else any 1 to 4096 printable ASCII characters without
// spaces, or no key at all (a local server may want none).
bool keyFits(std::string_view key, bool builtin);
// The same for the service in force (builtinService()).
bool keyFits(std::string_view key);
// What a key that does not fit is told, after "that is not …".
std::string keyHint(bool builtin);

// The full key is never shown. A key of the built-in form shows as its
// prefix, "…" and its last four bytes (the prefix and "…" alone for a key
// shorter than that); any other key of 16 bytes or more as its first three
// bytes, "…" and its last four; a shorter one as "…" alone.
std::string maskKey(std::string_view key);

// Whether config.json holds a sign-in record ("auth" an object whose "key"
// is a string, possibly empty): another service's empty key was chosen.
bool hasSavedAuth(const std::string& dataDir);

// The console sign-in. With a key that fits the service in force (and,
// for another service, an empty key only once saved as such) it returns at
// once, silently: the saved e-mail, or the masked key. Otherwise it prints
// the banner (and a line naming where an unreadable config.json was moved),
// and asks for a key on standard input until one that fits is given (saved
// in `dataDir`, put in `key`, and its masked form returned) or the input
// ends ("guest", nothing stored). For another service the banner names its
// host, and an empty line means no key. Its colours are those a terminal of
// `profile` shows.
std::string doLogin(const std::string& dataDir, std::string& key, const style::Profile& profile);
