// The service's own list of models, asked for in the background at start
// when the run has no list of its own, and taken into the model when it
// comes.
#pragma once

#include "core/app.h"

// How long the list may take: the first frame never waits for it.
inline constexpr std::chrono::seconds modelsWait{3};

// The task "models": asks the service for its models (at most `modelsWait`,
// at most 1 MiB) and sends one ModelsMsg.
Cmd fetchModels(const App& app);

// The list has come: it is offered from now on (the chosen model kept by
// name, and kept on offer when it was saved or named by the environment)
// and kept in the data folder for the next start. A failure keeps the list
// there was and is told once.
void onModels(App& app, const ModelsMsg& msg);
