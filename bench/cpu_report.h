// A console reporter that also keeps each run's CPU time per iteration, in
// nanoseconds, for a bench's closing summary (on a busy machine the wall
// time mostly measures waiting for a core).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class Collect : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ns[r.benchmark_name()] = r.GetAdjustedCPUTime() * nsPer(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  static double nsPer(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
};
