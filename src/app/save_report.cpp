#include "app/save_report.h"

void reportSave(App& app, const SaveResult& result) {
  const std::string prefix = result.path + "\n";
  if (result.ok()) {
    std::erase_if(app.saveFailures, [&](const std::string& k) { return k.starts_with(prefix); });
    return;
  }
  if (!app.saveFailures.insert(prefix + result.error).second) return;
  addEntry(app, ChatMsg{.kind = MsgKind::assistant,
                        .text = "error: could not save `" + result.path + "`: " + result.error});
}
