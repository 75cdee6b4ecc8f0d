// Cost of measuring and styling one 200-cell row, the unit of every frame.
#include <benchmark/benchmark.h>

#include <string>

#include "style/style.h"
#include "style/text.h"

namespace {

std::string asciiRow() {
  // The phrase is 31 bytes, so the loop stops after seven copies at 217 and the resize below cuts
  // that to exactly 200. In plain ASCII one byte is one cell, so no width call is needed here.
  std::string row;
  while (row.size() < 200) row += "the quick brown fox jumps over ";
  row.resize(200);
  return row;
}

// Latin, CJK, emoji with modifiers and joiners, combining marks and inline
// styling, repeated to about 200 cells.
std::string mixedRow() {
  // The trailing space keeps one copy's flag from running into the next copy's first letter.
  const std::string chunk =
      "caf\u00e9 \u4e2d\u6587 \U0001F44D\U0001F3FD \x1b[1mbold\x1b[0m e\u0301 "
      "\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1FA\U0001F1F8 ";
  // The loop counts cells, not bytes, because escapes and combining marks add bytes without adding
  // width. It can overshoot by part of a chunk, hence the final cut.
  std::string row;
  while (style::displayWidth(row) < 200) row += chunk;
  return style::truncateToWidth(row, 200);
}

void BM_DisplayWidthAscii(benchmark::State& state) {
  const std::string row = asciiRow();
  // The row is built before the loop, so only the measuring is timed. DoNotOptimize keeps the
  // compiler from dropping a result nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(style::displayWidth(row));
}
BENCHMARK(BM_DisplayWidthAscii);

void BM_DisplayWidthMixed(benchmark::State& state) {
  const std::string row = mixedRow();
  for (auto _ : state) benchmark::DoNotOptimize(style::displayWidth(row));
}
BENCHMARK(BM_DisplayWidthMixed);

void BM_RenderAscii(benchmark::State& state) {
  const std::string row = asciiRow();
  const auto st = style::Style().foreground("#ff9999").background("#2a0000").bold();
  for (auto _ : state) benchmark::DoNotOptimize(st.render(row));
}
BENCHMARK(BM_RenderAscii);

void BM_RenderMixed(benchmark::State& state) {
  const std::string row = mixedRow();
  const auto st = style::Style().foreground("#ff9999").background("#2a0000").bold();
  for (auto _ : state) benchmark::DoNotOptimize(st.render(row));
}
BENCHMARK(BM_RenderMixed);

// A fixed width forces the full pipeline: wrap, colour, pad and fill.
void BM_RenderWidthAscii(benchmark::State& state) {
  const std::string row = asciiRow();
  // Colours and bold differ from BM_RenderAscii as well, so the gap between the two timings is not
  // purely the cost of the width.
  const auto st =
      style::Style().foreground("#ffffff").background("#1a0000").width(200).padding(0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(st.render(row));
}
BENCHMARK(BM_RenderWidthAscii);

void BM_RenderWidthMixed(benchmark::State& state) {
  const std::string row = mixedRow();
  const auto st =
      style::Style().foreground("#ffffff").background("#1a0000").width(200).padding(0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(st.render(row));
}
BENCHMARK(BM_RenderWidthMixed);

// A styled row as a 256-colour terminal takes it.
void BM_Adapt256(benchmark::State& state) {
  const auto st = style::Style().foreground("#ffffff").background("#1a0000").bold();
  // Rendering happens once, outside the timing; adapt then gets both the style's escapes and the
  // bold ones inside the mixed text.
  const std::string row = st.render(mixedRow());
  const style::Profile profile{style::ColorMode::ansi256, true};
  for (auto _ : state) benchmark::DoNotOptimize(style::adapt(row, profile));
}
BENCHMARK(BM_Adapt256);

void BM_TruncateMixed(benchmark::State& state) {
  const std::string row = mixedRow();
  // A limit of 120 on a row of about 200 cells makes the cut fall inside the text.
  for (auto _ : state) benchmark::DoNotOptimize(style::truncateToWidth(row, 120));
}
BENCHMARK(BM_TruncateMixed);

}  // namespace

BENCHMARK_MAIN();
