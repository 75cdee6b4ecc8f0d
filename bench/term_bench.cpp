// The runtime's hot paths: turning a frame into bytes (every update) and
// decoding input (every read, pastes included).
#include <benchmark/benchmark.h>

#include <string>

#include "term/input.h"
#include "term/renderer.h"

namespace {

// Rows are joined by line feeds with none after the last. cols must be at least 20: a smaller
// value would turn negative and become a huge size_t.
std::string screen(int rows, int cols, int tick) {
  std::string view;
  for (int r = 0; r < rows; ++r) {
    if (r > 0) view += '\n';
    view += "\x1b[38;2;200;120;40mrow " + std::to_string(r) + "\x1b[0m ";
    // Only the middle row depends on tick: with 50 rows that is row 25, filled with 'a' at tick 0,
    // 'b' at tick 1 and 'a' again at tick 26.
    view += std::string(static_cast<size_t>(cols - 20),
                        r == rows / 2 ? static_cast<char>('a' + tick % 26) : '.');
  }
  return view;
}

// A 50×160 screen where one row changes per frame: the common case while a
// reply streams in.
void BM_RenderOneRowChanged(benchmark::State& state) {
  term::Renderer r;
  r.resize(160, 50);
  // This untimed first frame gives the loop something to differ from.
  r.render(screen(50, 160, 0));
  int tick = 1;
  // Building the frame is timed too, unlike in BM_RenderUnchanged.
  for (auto _ : state) benchmark::DoNotOptimize(r.render(screen(50, 160, tick++)));
}
BENCHMARK(BM_RenderOneRowChanged);

void BM_RenderUnchanged(benchmark::State& state) {
  term::Renderer r;
  r.resize(160, 50);
  const std::string view = screen(50, 160, 0);
  r.render(view);
  for (auto _ : state) benchmark::DoNotOptimize(r.render(view));
}
BENCHMARK(BM_RenderUnchanged);

void BM_RenderFullRepaint(benchmark::State& state) {
  term::Renderer r;
  const std::string view = screen(50, 160, 0);
  for (auto _ : state) {
    r.resize(160, 50);
    // Without this, later passes would repeat an identical view, which BM_RenderUnchanged already
    // measures.
    r.invalidate();
    benchmark::DoNotOptimize(r.render(view));
  }
}
BENCHMARK(BM_RenderFullRepaint);

void BM_DecodePaste(benchmark::State& state) {
  // Each line is 16 bytes, the euro sign taking three, so 4096 copies fill the 64 KiB exactly.
  std::string body;
  while (body.size() < 64 * 1024) body += "let x = \xe2\x82\xac 42;\r";
  const std::string bytes = "\x1b[200~" + body + "\x1b[201~";
  for (auto _ : state) {
    // A fresh decoder per pass keeps state from carrying over.
    term::InputDecoder d;
    benchmark::DoNotOptimize(d.feed(bytes));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodePaste);

void BM_DecodeTypingAndMouse(benchmark::State& state) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += "ab \x1b[A\x1b[<64;10;5M\x7f";
  for (auto _ : state) {
    term::InputDecoder d;
    benchmark::DoNotOptimize(d.feed(bytes));
  }
}
BENCHMARK(BM_DecodeTypingAndMouse);

}  // namespace

BENCHMARK_MAIN();
