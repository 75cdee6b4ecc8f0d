#include "app/save_report.h"

namespace {

constexpr std::string_view failurePrefix = "error: could not save `";

}  // namespace

bool isSaveFailureNote(const ChatMsg& entry) {
  return entry.kind == MsgKind::assistant && entry.text.starts_with(failurePrefix);
}

void reportSave(App& app, const SaveResult& result) {
  const std::string prefix = result.path + "\n";
  if (result.ok()) {
    std::erase_if(app.saveFailures, [&](const std::string& k) { return k.starts_with(prefix); });
    return;
  }
  // Told once by its kind, not its text: a line that partly fits says how
  // much did, which differs every time.
  const std::string kind = result.kind != 0 ? "#" + std::to_string(result.kind) : result.error;
  if (!app.saveFailures.insert(prefix + kind).second) return;
  addEntry(app, ChatMsg{.kind = MsgKind::assistant,
                        .text = std::string(failurePrefix) + result.path + "`: " + result.error});
}
