// The card of an edit: a 10,000-line file edited in one place must lay out
// no slower than a 100-line one, since the card holds the diff's hunks and
// not the file. The diff itself, made once when the edit runs, is measured
// beside it for the record.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "tools/diff.h"
#include "ui/layout.h"
#include "cpu_report.h"

namespace {

// A source file of `n` lines and the same file with its middle line changed.
struct Edited {
  std::string before, after;
};
Edited editedFile(int64_t n) {
  Edited e;
  for (int64_t i = 1; i <= n; ++i) {
    const std::string line = "    total += weight[" + std::to_string(i) + "] * value(" +
                             std::to_string(i) + ");\n";
    e.before += line;
    e.after += i == n / 2 ? "    total -= weight[" + std::to_string(i) + "];\n" : line;
  }
  return e;
}

void BM_EditCardLayout(benchmark::State& state) {
  const Edited file = editedFile(state.range(0));
  ChatMsg entry{.kind = MsgKind::tool, .text = "edit src/sum.c", .tool = "edit",
                .out = "edited src/sum.c (+1 -1)", .ok = true};
  entry.diff = diffText(file.before, file.after).text;
  const std::map<std::string, bool> expanded{{"tool:0", true}};
  const ui::EntryContext ctx{ui::layoutWidths(120), &expanded, 0, {}};
  for (auto _ : state) benchmark::DoNotOptimize(ui::layoutEntry(entry, 0, ctx));
}
BENCHMARK(BM_EditCardLayout)->Arg(100)->Arg(10000);

void BM_EditDiff(benchmark::State& state) {
  const Edited file = editedFile(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(diffText(file.before, file.after));
}
BENCHMARK(BM_EditDiff)->Arg(100)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto get = [&](const char* k) { return reporter.ns.count(k) ? reporter.ns[k] : -1.0; };
  const double a = get("BM_EditCardLayout/100"), b = get("BM_EditCardLayout/10000");
  std::printf("\nSummary (120 columns, CPU time per operation)\n");
  if (a > 0 && b > 0)
    std::printf("1. edit card layout: %.1f us for a 10,000-line file vs %.1f us for 100 lines: "
                "ratio %.2f (target <= 1.5)\n",
                b / 1000, a / 1000, b / a);
  const double d100 = get("BM_EditDiff/100"), d10k = get("BM_EditDiff/10000");
  if (d100 > 0 && d10k > 0)
    std::printf("2. the diff, made once per edit: %.1f us for 10,000 lines vs %.1f us for 100\n",
                d10k / 1000, d100 / 1000);
  benchmark::Shutdown();
  return 0;
}
