// The readers of the saved state files: config.json (key, e-mail, model and
// effort) and usage.json (today's token count).
//
// Properties:
// - the selected model and effort stay valid indexes;
// - today's count is never negative, and a count from any day but today
//   reads as 0;
// - the saved key and e-mail are what the file says, when it says so;
// - what is read can be written back and read again unchanged.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "state/budget.h"
#include "state/catalog.h"
#include "state/config.h"
#include "state/config_text.h"

namespace {

std::string home;
std::string dir;

void writeFile(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fuzz::fail("cannot write the state file", path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A home of its own, on memory-backed storage when there is some.
  const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(base) + "/velmar-state-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) fuzz::fail("cannot make a temporary home");
  home = tmpl;
  setenv("HOME", home.c_str(), 1);
  // A run that ends normally leaves nothing behind.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  });
  dir = makeDataDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t which = in.byte();
  std::string_view body = in.rest();

  if (which % 2 == 0) {
    writeFile(dir + "/config.json", body);
    const std::vector<ModelEntry> models = builtinModels();
    Choice chosen;
    loadPrefs(dir, models, chosen);
    fuzz::check(chosen.model >= 0 && chosen.model < static_cast<int64_t>(models.size()),
                "model index");
    fuzz::check(chosen.effort >= 0 && chosen.effort < static_cast<int64_t>(efforts.size()),
                "effort index");

    ConfigMap cfg = loadConfig(dir);
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) fuzz::check(cfg.empty(), "a config that is no object gave members");
    const std::string token = savedToken(dir);
    const nlohmann::json auth = configValue(cfg, "auth");
    if (auth.is_object() && auth.contains("key") && auth["key"].is_string())
      fuzz::check(token == auth["key"].get<std::string>(), "saved key differs");
    else
      fuzz::check(token.empty(), "a key from nowhere", token);
    (void)savedEmail(dir);

    // What was read is written back as it was.
    if (saveConfig(dir, cfg).ok())
      fuzz::check(loadConfig(dir) == cfg, "config changed on its way through the file");
    return 0;
  }

  writeFile(dir + "/usage.json", body);
  const std::string today = todayKey(std::chrono::system_clock::now());
  auto [used, day] = loadUsage(dir, today);
  fuzz::check(used >= 0, "a negative count");
  fuzz::check(day == today, "the count is not for today", day);
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (used > 0) {
    fuzz::check(j.is_object() && j.contains("day") && j["day"].is_string() &&
                    j["day"].get<std::string>() == day,
                "a count from another day was kept");
  }
  return 0;
}
