// Runs every benchmark, one thread on both sides, then prints the table of goals.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "bench_table.h"

namespace bench {
namespace {

std::vector<Row>& Rows() {
  static std::vector<Row> rows;
  return rows;
}

// Keeps the mean real time of every run, in seconds, next to the console output.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

void PrintTable(const std::map<std::string, double>& seconds) {
  std::printf("\n%-44s %10s %10s %7s %-28s %s\n", "kernel", "ours ms", "peer ms", "ratio", "goal", "met");
  for (const Row& row : Rows()) {
    const auto ours = seconds.find(row.ours), peer = seconds.find(row.peer);
    if (ours == seconds.end() || peer == seconds.end()) continue;  // filtered out of this run
    const double ratio = ours->second / peer->second;
    char goal[64];
    std::snprintf(goal, sizeof goal, "<= %.1f x %s", row.maxRatio, row.peerLabel.c_str());
    std::printf("%-44s %10.2f %10.2f %7.2f %-28s %s\n", row.kernel.c_str(), ours->second * 1e3, peer->second * 1e3,
                ratio, goal, ratio <= row.maxRatio ? "yes" : "NO");
  }
}

}  // namespace

bool AddRow(Row row) {
  Rows().push_back(std::move(row));
  return true;
}

}  // namespace bench

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bench::PrintTable(reporter.seconds);
  return 0;
}
