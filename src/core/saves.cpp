/*
 * Collects saves in `app.saves`, queued by path, until `takeSaves` hands them over as one batch.
 */
#include "core/saves.h"

#include <utility>

void queueSave(App& app, const std::string& path, std::function<SaveResult()> save) {
  queueSaveReporting(app, path, [save = std::move(save)]() -> std::optional<Msg> {
    return Msg(SavedMsg{save()});
  });
}

void queueSaveReporting(App& app, const std::string& path, Cmd::Fn save) {
  app.saves.push_back(tea::queued<Msg>(path, std::move(save)));
}

Cmd takeSaves(App& app) {
  // The session hands over the lines this update added.
  if (app.session.journal) app.session.journal->report(app);
  // The exchange leaves `app.saves` empty, so no save is handed over twice.
  return tea::batch<Msg>(std::exchange(app.saves, {}));
}
