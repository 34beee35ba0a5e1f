// Cost of the path lookups the launcher and the archive stream make: each
// PathService::get asks the host afresh (no cache), and the textual FilePath
// operations used to build the worker path.
#include <string>

#include <benchmark/benchmark.h>

#include "base/file_path.h"
#include "base/path_service.h"

namespace {

void BM_ExecutableDirectory(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(PathService::get(kPathExecutableDirectory));
  }
}
BENCHMARK(BM_ExecutableDirectory);

void BM_Overridden(benchmark::State& state) {
  PathService::override(kPathHome, FilePath("/home/bench"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(PathService::get(kPathHome));
  }
  PathService::remove_override(kPathHome);
}
BENCHMARK(BM_Overridden);

void BM_WorkerPath(benchmark::State& state) {
  const FilePath directory("/Applications/Suite.app/Contents/MacOS/");
  for (auto _ : state) {
    FilePath worker = directory.append_native("vantorell_avx2");
    benchmark::DoNotOptimize(worker.directory_name());
    benchmark::DoNotOptimize(worker.extension());
  }
}
BENCHMARK(BM_WorkerPath);

}  // namespace

BENCHMARK_MAIN();
