// What a frame, a card list, a scroll clamp, a streamed fragment and a key
// press cost, on transcripts of 100, 1,000 and 10,000 entries at 120 × 40.
// After the runs it prints each figure next to the ratio it is judged by.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/screen_app.h"
#include "core/app.h"
#include "ui/chat.h"
#include "ui/layout.h"
#include "ui/view.h"
#include "cpu_report.h"

namespace {

// Pieces of a realistic reply: paragraphs, bullets, inline and fenced code.
const std::vector<std::string>& replyPieces() {
  static const std::vector<std::string> p = {
      "The build failed because the linker could not find `libfoo.so`; the package that "
      "provides it is installed, but its folder is not on the search path, so the fix is "
      "to add it to the configuration and run the build again.\n\n",
      "- check the compiler version with `gcc --version`\n- install the missing headers\n"
      "- run **the tests** once more to be sure\n\n",
      "1. open the [manual](https://example.com/manual)\n2. follow the steps\n\n",
      "```bash\nmake clean && make -j8\n```\n\n",
      "```python\nimport os\n\n\ndef main():\n    for name in os.listdir('.'):\n"
      "        if name.endswith('.py'):\n            print(name)\n\n\nif __name__ == "
      "'__main__':\n    main()\n```\n\n",
      "## Next steps\n\nI will read the file first, then change only the lines that need "
      "it, and verify the result with a test run.\n\n",
  };
  return p;
}

std::string replyText(size_t bytes, size_t seed) {
  std::string s;
  for (size_t k = seed; s.size() < bytes; ++k) s += replyPieces()[k % replyPieces().size()];
  s.resize(bytes);
  return s;
}

std::string toolOutput(size_t lines) {
  std::string out;
  for (size_t l = 0; l < lines; ++l)
    out += fmt::format("-rw-r--r-- 1 user user {:6} Mar  9 10:{:02} file_{}.txt\n", l * 37,
                       l % 60, l);
  return out;
}

// `n` entries of turns: a user line, a reply (some with thinking), a tool
// run with up to 200 lines of output, and the reply that follows it.
std::vector<ChatMsg> transcript(size_t n) {
  std::vector<ChatMsg> msgs;
  for (size_t k = 0; msgs.size() < n; ++k) {
    msgs.push_back(ChatMsg{MsgKind::user, fmt::format("please look at issue {} and fix it", k), "", "",
                           false, 0});
    if (msgs.size() == n) break;
    std::string first = k % 3 == 0 ? "<think>the user wants the build fixed; read the log "
                                      "first</think>\n"
                                    : "";
    first += replyText(300 + (k * 131) % 1500, k);
    first += "```tool\n{\"tool\":\"bash\",\"cmd\":\"ls -la\"}\n```\n";
    msgs.push_back(ChatMsg{MsgKind::assistant, first, "", "", false, 0});
    if (msgs.size() == n) break;
    msgs.push_back(
        ChatMsg{MsgKind::tool, "ls -la", "bash", toolOutput((k * 53) % 201), k % 5 != 0, 0});
    if (msgs.size() == n) break;
    msgs.push_back(ChatMsg{MsgKind::assistant, replyText(200 + (k * 71) % 800, k + 2), "", "", false,
                           static_cast<int64_t>(120 + k % 400)});
  }
  return msgs;
}

// A model with the screens the program keeps beside it between frames; its
// View draws a frame as the program does, with the frame's report.
struct Kept {
  App app;
  ScreenApp screen{app, {}};
};

std::unique_ptr<Kept> keptApp() {
  return std::make_unique<Kept>();
}

std::unique_ptr<Kept> chatApp(size_t entries) {
  auto kept = keptApp();
  App& app = kept->app;
  app.screen = Screen::chat;
  app.w = 120;
  app.h = 40;
  app.msgs = transcript(entries);
  kept->screen.View();  // the first frame lays everything out
  return kept;
}

void BM_ChatFrame(benchmark::State& state) {
  auto kept = chatApp(static_cast<size_t>(state.range(0)));
  App& app = kept->app;
  for (auto _ : state) {
    ++app.tick;  // the cursor blinks, the spinner turns
    benchmark::DoNotOptimize(kept->screen.View());
  }
}
BENCHMARK(BM_ChatFrame)->Arg(100)->Arg(1000)->Arg(10000);

// Fragments of four bytes streamed into a reply that already holds `base`
// bytes of `stream`: each the update and the frame after it. The reply is
// put back to its size after `span` bytes of them, outside the timing.
void streamFragments(benchmark::State& state, const std::string& stream, size_t base,
                     size_t span) {
  auto kept = chatApp(100);
  App& app = kept->app;
  // The reply starts with room to grow, as a long one has after its last
  // doubling: the copy when it outgrows its buffer is not charged to the
  // few thousand fragments measured after each reset.
  const auto reset = [&] {
    app.msgs.pop_back();
    std::string text;
    text.reserve(base + 8192);
    text = stream.substr(0, base);
    app.msgs.push_back(ChatMsg{MsgKind::assistant, std::move(text), "", "", false, 0});
    app.turn.send();
    app.liveReply = static_cast<int64_t>(app.msgs.size()) - 1;
    app.Update(StreamDelta{""});  // the running token count takes in the text
    kept->screen.View();
  };
  app.msgs.push_back(ChatMsg{MsgKind::user, "write it all down", "", "", false, 0});
  app.msgs.push_back(ChatMsg{MsgKind::assistant, "", "", "", false, 0});
  reset();
  size_t at = base;
  for (auto _ : state) {
    app.Update(StreamDelta{stream.substr(at, 4)});
    benchmark::DoNotOptimize(kept->screen.View());
    at += 4;
    if (at >= base + span) {
      state.PauseTiming();
      reset();
      at = base;
      state.ResumeTiming();
    }
  }
}

// One fragment of a reply that already holds `range(0)` bytes.
void BM_StreamFragment(benchmark::State& state) {
  const auto base = static_cast<size_t>(state.range(0));
  streamFragments(state, replyText(base + (1 << 16), 5), base, 4096);
}
BENCHMARK(BM_StreamFragment)->Arg(8 << 10)->Arg(80 << 10);

// The same at 10 KB and at 10 MB of reply text, for a plain reply, one that
// streams inside an open thinking block and one that holds tool text (a
// tool request after every six paragraphs). Each reset lays the whole reply
// out again, which leaves the caches cold for the fragments after it; the
// reply is reset only after 16 KB of them.
enum StreamKind : int64_t { plainReply, thinkingReply, toolReply };

std::string kindText(int64_t kind, size_t bytes) {
  if (kind == thinkingReply) return "<think>\n" + replyText(bytes, 5);
  if (kind != toolReply) return replyText(bytes, 5);
  std::string s;
  for (size_t k = 0; s.size() < bytes; ++k) {
    for (size_t r = 0; r < 6; ++r) s += replyPieces()[(k + r) % replyPieces().size()];
    s += "\n\nLet me look at the sources.\n```tool\n{\"tool\":\"read\",\"path\":\"src/main.cpp\"}"
         "\n```\n\nThe call above reads it.\n";
  }
  s.resize(bytes);
  return s;
}

void BM_StreamKind(benchmark::State& state) {
  const int64_t kind = state.range(0);
  const auto base = static_cast<size_t>(state.range(1));
  streamFragments(state, kindText(kind, base + (1 << 16)), base, 16 << 10);
}
BENCHMARK(BM_StreamKind)
    ->ArgsProduct({{plainReply, thinkingReply, toolReply}, {10 << 10, 10 << 20}})
    ->Unit(benchmark::kMicrosecond);

// A reply far longer than the rows kept of it goes on streaming while the
// reader stays in it: on a code block of 8,000 lines opened near its start
// (range 1), or at the bottom (range 0). Each fragment's update and the
// window of 40 rows the reader sees.
void BM_ReadWhileStreaming(benchmark::State& state) {
  const bool onCode = state.range(0) == 1;
  auto kept = keptApp();
  App& app = kept->app;
  app.screen = Screen::chat;
  app.w = 100;
  app.h = 40;
  std::string code = "```python\n";
  for (int k = 0; k < 8000; ++k) code += fmt::format("total = total + {}  # step\n", k);
  code += "```\n\n";
  std::string text = replyText(100 << 10, 5) + code;
  text.reserve(text.size() + (4 << 20));
  app.msgs.push_back(ChatMsg{MsgKind::user, "write it all down", "", "", false, 0});
  app.msgs.push_back(ChatMsg{MsgKind::assistant, std::move(text), "", "", false, 0});
  app.turn.send();
  app.liveReply = 1;
  app.Update(StreamDelta{""});
  ui::TranscriptLayout& layout = kept->screen.screens.transcript;
  for (const std::string& key : layout.cards(app))
    if (key.starts_with("code:")) app.expanded[key] = true;
  const int64_t codeRow = layout.lineCount(app) - 4000;
  const std::string more = replyText(4 << 20, 7);
  size_t at = 0;
  for (auto _ : state) {
    app.Update(StreamDelta{more.substr(at, 64)});
    at = (at + 64) % (more.size() - 64);
    const int64_t start = onCode ? codeRow : layout.lineCount(app) - 40;
    benchmark::DoNotOptimize(layout.lineWindow(app, start, start + 40));
  }
}
BENCHMARK(BM_ReadWhileStreaming)->Arg(0)->Arg(1)->Iterations(20000);

// A key in the chat screen's input line that already holds `range(1)`
// bytes of typed words, with the cursor in the middle: a character
// (range(0) = 0) or a backspace (1), the update and the frame. The line is
// put back now and then, outside the timing.
void BM_InputKey(benchmark::State& state) {
  const bool back = state.range(0) == 1;
  const auto base = static_cast<size_t>(state.range(1));
  auto kept = chatApp(100);
  App& app = kept->app;
  std::string words;
  for (size_t k = 0; words.size() < base + 8192; ++k) words += fmt::format("word{} ", k % 97);
  const auto reset = [&] {
    std::string line;
    line.reserve(base + 8192);
    line = words.substr(0, back ? base + 4096 : base);
    app.inputs.chat = std::move(line);
    app.inputs.chat.setCursor(app.inputs.chat.size() / 2);
    kept->screen.View();
  };
  reset();
  int64_t n = 0;
  for (auto _ : state) {
    app.Update(back ? tea::KeyMsg{"backspace", ""} : tea::KeyMsg{tea::keyRunes, "x"});
    benchmark::DoNotOptimize(kept->screen.View());
    if (++n == 4096) {
      state.PauseTiming();
      reset();
      n = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_InputKey)->ArgsProduct({{0, 1}, {100, 1 << 20}});

void BM_HomeKey(benchmark::State& state) {
  auto kept = keptApp();
  App& app = kept->app;
  app.w = 120;
  app.h = 40;
  kept->screen.View();
  bool type = true;
  for (auto _ : state) {
    app.Update(type ? tea::KeyMsg{tea::keyRunes, "a"} : tea::KeyMsg{"backspace", ""});
    benchmark::DoNotOptimize(kept->screen.View());
    type = !type;
  }
}
BENCHMARK(BM_HomeKey);

void summary(const std::map<std::string, double>& ns) {
  const auto get = [&](const std::string& k) {
    auto it = ns.find(k);
    return it == ns.end() ? -1.0 : it->second;
  };
  const auto us = [](double v) { return v / 1000; };
  std::printf("\nSummary (120 x 40, CPU time per operation)\n");
  const double f100 = get("BM_ChatFrame/100"), f10k = get("BM_ChatFrame/10000");
  if (f100 > 0 && f10k > 0)
    std::printf("1. chat frame: %.1f us at 10,000 entries vs %.1f us at 100: ratio %.2f "
                "(target <= 2, and < 1000 us)\n",
                us(f10k), us(f100), f10k / f100);
  for (const char* name : {"BM_Cards", "BM_ClampScroll"}) {
    const double a = get(std::string(name) + "/100"), b = get(std::string(name) + "/10000");
    if (a > 0 && b > 0)
      std::printf("2. %s: %.1f us at 10,000 entries vs %.1f us at 100: ratio %.2f "
                  "(target < 200 us)\n",
                  name + 3, us(b), us(a), b / a);
  }
  const double s8 = get("BM_StreamFragment/8192"), s80 = get("BM_StreamFragment/81920");
  if (s8 > 0 && s80 > 0)
    std::printf("3. fragment + frame: %.1f us on an 80 KB reply vs %.1f us on 8 KB: ratio "
                "%.2f (target < 100 us, not growing)\n",
                us(s80), us(s8), s80 / s8);
  const double k = get("BM_HomeKey");
  if (k > 0) std::printf("4. home screen key + frame: %.1f us (target < 100 us)\n", us(k));
  const char* kinds[] = {"plain", "thinking", "tool-text"};
  for (int kind = 0; kind < 3; ++kind) {
    const double a = get(fmt::format("BM_StreamKind/{}/10240", kind));
    const double b = get(fmt::format("BM_StreamKind/{}/10485760", kind));
    if (a > 0 && b > 0)
      std::printf("5. fragment + frame, %s reply: %.1f us at 10 MB vs %.1f us at 10 KB: ratio "
                  "%.2f (target <= 1.5)\n",
                  kinds[kind], us(b), us(a), b / a);
  }
  const double bottom = get("BM_ReadWhileStreaming/0/iterations:20000");
  const double onCode = get("BM_ReadWhileStreaming/1/iterations:20000");
  if (bottom > 0 && onCode > 0)
    std::printf("5. fragment + window, reading an open code block of 8,000 lines in a long "
                "reply: %.1f us vs %.1f us at the bottom: ratio %.2f (target <= 1.5)\n",
                us(onCode), us(bottom), onCode / bottom);
  const char* keys[] = {"character", "backspace"};
  for (int key = 0; key < 2; ++key) {
    const double a = get(fmt::format("BM_InputKey/{}/100", key));
    const double b = get(fmt::format("BM_InputKey/{}/1048576", key));
    if (a > 0 && b > 0)
      std::printf("6. input line %s + frame: %.1f us at 1 MB vs %.1f us at 100 B: ratio %.2f "
                  "(target <= 1.5)\n",
                  keys[key], us(b), us(a), b / a);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary(reporter.ns);
  benchmark::Shutdown();
  return 0;
}
