// Opening and indexing resource archives of 10,000, 100,000 and 1,000,000
// files, and lookups in the one of 100,000: the archive reader alone, the
// asset manager's load_archive with its cost per file, and find/exists by
// key. Ends with the growth of load_archive's cost per file from 100,000 to
// 1,000,000 files (target: at most 1.5x), and the time for 100,000 files
// (target: under 30 ms on a quiet machine), both with the memory of the
// previous load reused and with it given back to the system first (the
// launcher's single load at start-up).
//
//   taskset -c 2 build/bench/archive_bench --benchmark_repetitions=3
//   --benchmark_report_aggregates_only=true
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/archive/archive.h"
#include "base/asset_manager.h"
#include "base/path_service.h"

namespace {

constexpr int kFilesPerDirectory = 1000;
// The archive that the lookups use.
constexpr int kLookupFiles = 100000;
constexpr int kDirectories = kLookupFiles / kFilesPerDirectory;

void put32(std::string* out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    (*out)[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

std::string directory_name(int d) {
  return fmt::format("dir{:03}", d);
}
std::string file_name(int f) {
  return fmt::format("file{:04}.bin", f);
}

std::string archive_name(int files) {
  return fmt::format("bench{}.qarx", files);
}

// Root, then files / kFilesPerDirectory directories of kFilesPerDirectory
// 16-byte files each, laid out as the packer lays them out.
std::string make_archive(int files) {
  const int directories = files / kFilesPerDirectory;
  const int extents = 1 + directories * (1 + kFilesPerDirectory);
  const size_t table = 12;
  const size_t root_records = 2 + directories;
  const size_t dir_records = 2 + kFilesPerDirectory;
  size_t position = table + 16 * static_cast<size_t>(extents);
  const size_t root_offset = position;
  position += 64 * root_records;
  const size_t dirs_offset = position;
  position += 64 * dir_records * directories;
  const size_t files_offset = position;
  position += 16 * static_cast<size_t>(directories) * kFilesPerDirectory;
  std::string bytes(position, '\0');
  put32(&bytes, 4, static_cast<uint32_t>(table));
  put32(&bytes, 8, 16 * static_cast<uint32_t>(extents));

  const auto extent = [&](int index, int flags, size_t offset, size_t length) {
    const size_t at = table + 16 * static_cast<size_t>(index);
    put32(&bytes, at, static_cast<uint32_t>(flags));
    put32(&bytes, at + 4, static_cast<uint32_t>(index));
    put32(&bytes, at + 8, static_cast<uint32_t>(offset));
    put32(&bytes, at + 12, static_cast<uint32_t>(length));
  };
  const auto record = [&](size_t at, int index, const std::string& name) {
    put32(&bytes, at, static_cast<uint32_t>(index));
    bytes.replace(at + 4, name.size(), name);
  };

  extent(0, 0, root_offset, 64 * root_records);
  record(root_offset, 0, ".");
  record(root_offset + 64, 0, "..");
  size_t file_data = files_offset;
  for (int d = 0; d < directories; ++d) {
    const int dir_index = 1 + d * (1 + kFilesPerDirectory);
    const size_t dir_offset = dirs_offset + 64 * dir_records * d;
    extent(dir_index, 0, dir_offset, 64 * dir_records);
    record(root_offset + 64 * (2 + d), dir_index, directory_name(d));
    record(dir_offset, dir_index, ".");
    record(dir_offset + 64, 0, "..");
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      const int file_index = dir_index + 1 + f;
      extent(file_index, 1, file_data, 16);
      record(dir_offset + 64 * (2 + f), file_index, file_name(f));
      bytes.replace(file_data, 16, fmt::format("{:07}:{:08}", d, f));
      file_data += 16;
    }
  }
  return bytes;
}

// The generated archives in a temporary directory that both archive
// locations point at; removed at exit.
class BenchArchives {
 public:
  BenchArchives() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "archive_bench_XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir_ = pattern;
    for (const int files : {10000, 100000, 1000000}) {
      const std::string bytes = make_archive(files);
      std::ofstream(dir_ + "/" + archive_name(files), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    PathService::override(kPathExecutableDirectory, FilePath(dir_));
    PathService::override(kPathResources, FilePath(dir_));
  }
  ~BenchArchives() {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }

 private:
  std::string dir_;
};

void ensure_archives() {
  static BenchArchives archives;
}

std::string key(int i) {
  return directory_name(i % kDirectories) + "/" +
         file_name((i * 7919) % kFilesPerDirectory);
}

// Seconds per file, shown by the console as ns or us per file.
benchmark::Counter per_file(int files) {
  return benchmark::Counter(
      files, benchmark::Counter::kIsIterationInvariantRate |
                 benchmark::Counter::kInvert);
}

void BM_ArchiveOpen(benchmark::State& state) {
  ensure_archives();
  const int files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Archive archive(archive_name(files));
    benchmark::DoNotOptimize(archive.root());
  }
  state.counters["per_file"] = per_file(files);
}
BENCHMARK(BM_ArchiveOpen)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void BM_LoadArchive(benchmark::State& state) {
  ensure_archives();
  const int files = static_cast<int>(state.range(0));
  const bool cold = state.range(1) != 0;
  AssetManager& manager = AssetManager::instance();
  if (!cold) {
    // One untimed load first, so that every timed one reuses memory.
    manager.clear();
    manager.load_archive(archive_name(files));
  }
  for (auto _ : state) {
    state.PauseTiming();
    manager.clear();
    if (cold) {
      malloc_trim(0);
    }
    state.ResumeTiming();
    manager.load_archive(archive_name(files));
  }
  state.counters["per_file"] = per_file(files);
  if (manager.archive_filenames().size() != 2u * files) {
    state.SkipWithError(fmt::format("{} keys", manager.archive_filenames().size()).c_str());
  }
  manager.clear();
}
BENCHMARK(BM_LoadArchive)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"files", "cold"})
    ->Unit(benchmark::kMillisecond);

void BM_ArchiveFind(benchmark::State& state) {
  ensure_archives();
  Archive archive(archive_name(kLookupFiles));
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(archive.find(ArchivePath("/" + key(i++))));
  }
}
BENCHMARK(BM_ArchiveFind);

void BM_AssetFind(benchmark::State& state) {
  ensure_archives();
  AssetManager& manager = AssetManager::instance();
  manager.clear();
  manager.load_archive(archive_name(kLookupFiles));
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager.find(AssetPath(key(i++))));
  }
}
BENCHMARK(BM_AssetFind);

void BM_AssetExists(benchmark::State& state) {
  ensure_archives();
  AssetManager& manager = AssetManager::instance();
  manager.clear();
  manager.load_archive(archive_name(kLookupFiles));
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager.exists(AssetPath(key(i++))));
  }
}
BENCHMARK(BM_AssetExists);

// Passes every run on to the console and keeps load_archive's time per
// iteration by archive size and memory state: the median when the runs are
// repeated (--benchmark_repetitions), else the single run. Wall-clock time,
// since page faults on a virtual machine are partly spent outside the
// guest's processor time; pin the run to a quiet CPU.
class ScalingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred ||
          run.run_name.function_name != "BM_LoadArchive") {
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate &&
                          run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) {
        continue;
      }
      // The arguments read "files:N/cold:C".
      int files = 0;
      int cold = 0;
      if (std::sscanf(run.run_name.args.c_str(), "files:%d/cold:%d", &files,
                      &cold) != 2) {
        continue;
      }
      Time& time = times_[{cold, files}];
      if (median || !time.median) {
        time.seconds = run.GetAdjustedRealTime() /
                       benchmark::GetTimeUnitMultiplier(run.time_unit);
        time.median = median;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_summary() const {
    for (const int cold : {0, 1}) {
      const auto at = [this, cold](int files) {
        auto it = times_.find({cold, files});
        return it == times_.end() ? 0.0 : it->second.seconds;
      };
      if (at(100000) <= 0 || at(1000000) <= 0) {
        continue;
      }
      const double small = at(100000) / 100000;
      const double large = at(1000000) / 1000000;
      std::printf(
          "load_archive, %s: 100,000 files in %.1f ms (target < 30 ms); per "
          "file %.0f ns at 100,000, %.0f ns at 1,000,000: %.2fx (target <= "
          "1.5x)\n",
          cold ? "memory returned to the system first" : "memory reused",
          at(100000) * 1e3, small * 1e9, large * 1e9, large / small);
    }
  }

 private:
  struct Time {
    double seconds = 0;
    bool median = false;
  };
  std::map<std::pair<int, int>, Time> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  ScalingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();
  return 0;
}
