// The event-stream reader: splitting a reply body into lines, and decoding
// each "data:" line.
//
// Properties:
// - the lines do not depend on how the body is cut into reads, and are the
//   body cut at each line feed, one carriage return before it dropped;
// - an error event always stops the reading; "[DONE]" stops it with nothing
//   else; a line that does not start with "data:" says nothing.
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "service/events.h"

namespace {

std::vector<std::string> splitLines(std::string_view body, fuzz::Input* cuts) {
  std::vector<std::string> lines;
  service::LineSplitter splitter([&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  });
  while (!body.empty()) {
    size_t n = (!cuts || cuts->empty()) ? body.size() : 1 + cuts->byte() % 32;
    n = std::min(n, body.size());
    fuzz::check(splitter.feed(body.substr(0, n)), "a short body was refused");
    body.remove_prefix(n);
  }
  splitter.finish();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::string_view body = in.part();
  fuzz::Input cutSource(data, size);

  auto whole = splitLines(body, nullptr);
  auto pieces = splitLines(body, &cutSource);
  fuzz::check(whole == pieces, "lines depend on how the body was read");
  std::vector<std::string> want;
  for (size_t at = 0; at < body.size();) {
    size_t nl = body.find('\n', at);
    std::string line(body.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    const bool any = nl != std::string_view::npos || !line.empty();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (any) want.push_back(line);
    at = nl == std::string_view::npos ? body.size() : nl + 1;
  }
  fuzz::check(whole == want, "lines lost, invented or changed");
  for (const auto& line : whole) {
    fuzz::check(line.find('\n') == std::string::npos, "a line holds a line feed", line);

    service::EventLine ev = service::decodeEventLine(line);
    if (!ev.error.empty()) fuzz::check(ev.stop, "an error event did not stop the reading", line);
    if (line.rfind("data:", 0) != 0)
      fuzz::check(!ev.stop && ev.delta.empty() && !ev.toks, "a non-data line said something",
                  line);
    if (ev.stop && ev.error.empty())
      fuzz::check(ev.delta.empty() && !ev.toks, "[DONE] carried content", line);
  }
  return 0;
}
