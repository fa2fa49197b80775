// Console reporter of the benchmark programs that keeps each benchmark's items per second, in
// the order they ran, so that a program can print its rate beside the reference of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace bench {

class TRelatorio : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
        porSegundo.emplace_back(run.benchmark_name(), it->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The rate of the named benchmark; 0 when it did not run (filtered out).
  double Taxa(const std::string& nome) const {
    for (const auto& [n, taxa] : porSegundo)
      if (n == nome) return taxa;
    return 0;
  }

  std::vector<std::pair<std::string, double>> porSegundo;
};

// Runs the benchmarks the command line asks for through the reporter; false on an argument the
// library does not know.
inline bool Executar(int argc, char** argv, TRelatorio& relatorio) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&relatorio);
  return true;
}

}  // namespace bench
