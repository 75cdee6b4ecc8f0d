// The saves an update decides, made at once on the test's thread, with what
// they report fed back into the update, as the runtime does off the loop.
#pragma once

#include <utility>

#include "core/app.h"
#include "core/saves.h"
#include "support/queued.h"

namespace savetest {

// Makes the saves in `cmd` and feeds their reports into `app`; returns the
// rest of `cmd`.
inline Cmd settle(App& app, Cmd cmd) {
  auto ran = testsupport::runQueued<Msg>(std::move(cmd));
  // A report's own update only ever decides saves, of the notes it adds.
  for (const Msg& m : ran.msgs) settle(app, app.Update(m));
  return std::move(ran.rest);
}

// `app.Update(msg)`, its saves made.
inline Cmd update(App& app, const Msg& msg) {
  return settle(app, app.Update(msg));
}

// Makes the saves decided outside an update, by a call into the app.
inline void saveNow(App& app) {
  settle(app, takeSaves(app));
}

}  // namespace savetest
