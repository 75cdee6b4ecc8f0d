/*
 * Asks the service for its model ids on a background task, then swaps the answer into the app. The
 * two halves meet only in `ModelsMsg`, where a non-empty error leaves the app's models untouched.
 * The chosen and highlighted models are row numbers, so `onModels` turns them into request names
 * before the list is replaced and looks up their rows afterwards.
 */
#include "core/service_models.h"

#include <utility>

#include "core/saves.h"
#include "service/stream.h"
#include "state/config.h"
#include "state/model_list.h"
#include "state/shown_text.h"

namespace {

// Bytes of the answer read at most: a list of models is small.
constexpr size_t modelsAnswerLimit = 1024 * 1024;

}  // namespace

Cmd fetchModels(const App& app) {
  // Read here and moved into the task, so the task never touches `app` while updates change it.
  service::Settings settings = service::currentSettings(app.apiKey);
  settings.limits.connect = modelsWait;
  settings.limits.idle = modelsWait;
  settings.limits.total = modelsWait;
  return tea::task<Msg>(
      "models", [settings = std::move(settings)](std::stop_token stop, const Cmd::Send& send) {
        service::ModelIds listed = service::listModels(settings, stop, modelsAnswerLimit);
        // A stopped request ends without a message, so it is not reported as a failure.
        if (stop.stop_requested()) return;
        if (!listed.error.empty()) {
          send(ModelsMsg{{}, std::move(listed.error)});
          return;
        }
        std::vector<ServiceModel> models;
        for (size_t i = 0; i < listed.ids.size(); ++i)
          models.push_back({std::move(listed.ids[i]), listed.contexts[i]});
        std::vector<ModelEntry> cleaned = serviceModels(models);
        if (cleaned.empty()) {
          send(ModelsMsg{{}, "the list names no model this program can use"});
          return;
        }
        send(ModelsMsg{std::move(cleaned), ""});
      });
}

void onModels(App& app, const ModelsMsg& msg) {
  if (!msg.error.empty()) {
    addEntry(app, ChatMsg{.kind = MsgKind::assistant,
                          .text = "_the service's models could not be listed (" + msg.error +
                                  "); the list offered stays as it was._"});
    return;
  }
  const std::string chosen = modelRequestName(app.models, app.chosen.model);
  // An open picker keeps the row the user has moved to, wherever the new
  // list puts it.
  const std::string highlighted = modelRequestName(app.models, app.pickers.sel);
  std::vector<ModelEntry> models = msg.models;
  // A pinned model missing from the answer becomes the last row: after three listed models it gets
  // row 3. An unpinned one falls back to row 0.
  if (app.modelPinned && !modelByName(models, chosen))
    models.push_back(
        ModelEntry{.shown = shownText(chosen), .request = chosen, .desc = "not in the service's list"});
  app.chosen.model = static_cast<int64_t>(modelByName(models, chosen).value_or(0));
  app.models = std::move(models);
  if (app.pickers.open == Picker::model)
    app.pickers.sel = static_cast<int64_t>(modelByName(app.models, highlighted).value_or(
        static_cast<size_t>(app.chosen.model)));
  // The cache gets `msg.models`, without the row added above for a pinned model.
  queueSave(app, dataPath(app.dataDir, modelsCacheFile),
            [path = dataPath(app.dataDir, modelsCacheFile), text = modelsCacheText(msg.models)] {
              return statefile::writeFileAtomic(path, text);
            });
}
