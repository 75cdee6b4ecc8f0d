// Queued commands (tea::queued) run in a test on the test's own thread, as
// the runtime runs them off the loop: in the order given, each to its end.
#pragma once

#include <utility>
#include <vector>

#include "tea/cmd.h"

namespace testsupport {

template <class Msg>
struct RanQueued {
  std::vector<Msg> msgs;  // what they reported, in order
  tea::Cmd<Msg> rest;     // the command without them
};

template <class Msg>
RanQueued<Msg> runQueued(tea::Cmd<Msg> cmd) {
  using Kind = typename tea::Cmd<Msg>::Kind;
  RanQueued<Msg> out;
  if (cmd.kind == Kind::queued) {
    if (cmd.fn)
      if (auto m = cmd.fn()) out.msgs.push_back(std::move(*m));
    return out;
  }
  if (cmd.kind != Kind::batch) {
    out.rest = std::move(cmd);
    return out;
  }
  std::vector<tea::Cmd<Msg>> rest;
  for (auto& child : cmd.children) {
    RanQueued<Msg> ran = runQueued<Msg>(std::move(child));
    for (auto& m : ran.msgs) out.msgs.push_back(std::move(m));
    rest.push_back(std::move(ran.rest));
  }
  out.rest = tea::batch<Msg>(std::move(rest));
  return out;
}

}  // namespace testsupport
