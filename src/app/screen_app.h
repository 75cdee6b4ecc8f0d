// The model as the program on a terminal runs it: the App, and beside it the
// screens as laid out between frames. Each frame comes with what it showed
// for the updates after it (FrameShownMsg), so an update never asks the
// view.
#pragma once

#include "core/app.h"
#include "tea/program.h"
#include "ui/view.h"

struct ScreenApp {
  App& app;
  ui::ScreenView screens;

  Cmd Init() { return app.Init(); }
  Cmd Update(const Msg& msg) { return app.Update(msg); }
  Cmd Ending(int) { return app.Ending(); }
  // The screen from the kept layout, with its report.
  tea::Drawn<Msg> View();
};
