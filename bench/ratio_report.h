// Runs the registered Google Benchmark cases, repeated and randomly
// interleaved unless the command line says otherwise, and then prints for
// each named pair the ratio of the reference's median CPU time (user and
// system, so page faults count) to the subject's: 1.00x means as fast as the
// reference, 0.50x twice as slow. CPU time, unlike wall time, leaves out
// the time other programs hold the CPU.
// Benchmarks of one program share one time unit.
#ifndef BENCH_RATIO_REPORT_H_
#define BENCH_RATIO_REPORT_H_

#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_ratio {

struct Pair {
  std::string subject;
  std::string reference;
};

// The console report, keeping every repetition's time per benchmark name.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.run_name.function_name].push_back(
            run.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median time of `name`; 0 when it did not run.
  double median(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty())
      return 0;
    std::vector<double> times = it->second;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }

  void print_ratios(const std::vector<Pair>& pairs) const {
    printf("\nspeed: reference CPU time / subject CPU time (medians)\n");
    for (const Pair& pair : pairs) {
      const double subject = median(pair.subject);
      const double reference = median(pair.reference);
      if (subject <= 0 || reference <= 0)
        continue;
      printf("%-44s %5.2fx  %s\n", pair.subject.c_str(), reference / subject,
             pair.reference.c_str());
    }
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

// Initializes Google Benchmark with `repetitions` interleaved repetitions
// in front of the caller's own flags, runs everything and prints the
// ratios of `pairs`.
inline int run(int argc,
               char** argv,
               const std::vector<Pair>& pairs,
               int repetitions = 6) {
  std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args;
  args.push_back(argv[0]);
  args.push_back(repeat.data());
  args.push_back(interleave.data());
  for (int i = 1; i < argc; ++i)
    args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  collector.print_ratios(pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_ratio

#endif  // BENCH_RATIO_REPORT_H_
