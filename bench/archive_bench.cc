// Opening and indexing resource archives of 10,000, 100,000 and 1,000,000
// files, and lookups in the one of 100,000: the archive reader alone, the
// asset manager's load_archive with its cost per file, and find/exists by
// key. Ends with the growth of load_archive's cost per file from 100,000 to
// 1,000,000 files (target: at most 1.5x), and the time for 100,000 files
// (target: under 30 ms on a quiet machine), both with the memory of the
// previous load reused and with it given back to the system first (the
// launcher's single load at start-up). Then the worst archives of 100 KB and
// 2 MiB that the reader's bounds still take: shared directories that give
// as many paths, of as many bytes, as the walk allows; their load against
// the 100,000-file one, and the memory it adds. Last, an archive of 16 KB
// whose 64,000 paths share one std::hash value, against the same shape with
// ordinary names.
//
//   taskset -c 2 build/bench/archive_bench --benchmark_repetitions=3
//   --benchmark_report_aggregates_only=true
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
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

// The worst archive of `size` bytes that the walk's bounds still take:
// a chain of directories with 59-byte names, then `doublings` directories
// that each name the next one twice ("l" and "r"), then one directory of
// `files` files. The walk reports 2^doublings * files distinct paths, the
// chain as long as keeps their bytes within the bound; the last file's
// bytes pad the archive to `size`.
std::string make_worst_archive(size_t size, int doublings, int files) {
  const uint64_t walk_records = size / 64 * Archive::kWalkRecordsPerRecordSize +
                                Archive::kWalkRecordAllowance;
  const uint64_t path_bytes =
      size * Archive::kWalkPathBytesPerByte + Archive::kWalkPathByteAllowance;
  const uint64_t paths = (uint64_t{1} << doublings) * files;
  const std::string long_name(59, 'n');
  const size_t file_name_length = file_name(0).size();
  // Each path: the chain's names and separators, "l/" or "r/" per doubling,
  // then the file's name; 2% short of the bound.
  const int chain = static_cast<int>(
      (path_bytes * 98 / 100 / paths - 2 * doublings - file_name_length) / 60);
  const uint64_t visits =
      chain + (uint64_t{2} << doublings) - 2 + paths;
  if (chain < 0 || visits > walk_records) {
    std::fprintf(stderr, "no worst archive of %zu bytes with these counts\n",
                 size);
    std::abort();
  }
  const int directories = 1 + chain + doublings;
  const int extents = directories + files;
  const size_t table = 12;
  size_t position = table + 16 * static_cast<size_t>(extents);
  std::vector<size_t> offsets(extents);
  std::vector<int> record_counts(directories);
  for (int d = 0; d < directories; ++d) {
    record_counts[d] = d < chain ? 1 : d < directories - 1 ? 2 : files;
    offsets[d] = position;
    position += 64 * static_cast<size_t>(record_counts[d]);
  }
  for (int f = 0; f < files; ++f) {
    offsets[directories + f] = position;
    position += 16;
  }
  if (position > size) {
    std::fprintf(stderr, "a worst archive takes more than %zu bytes\n", size);
    std::abort();
  }
  std::string bytes(size, '\0');
  put32(&bytes, 4, static_cast<uint32_t>(table));
  put32(&bytes, 8, 16 * static_cast<uint32_t>(extents));
  for (int i = 0; i < extents; ++i) {
    const bool directory = i < directories;
    const size_t at = table + 16 * static_cast<size_t>(i);
    const size_t length =
        directory ? 64 * static_cast<size_t>(record_counts[i])
                  : i + 1 < extents ? 16 : size - offsets[i];
    put32(&bytes, at, directory ? 0 : 1);
    put32(&bytes, at + 4, static_cast<uint32_t>(i));
    put32(&bytes, at + 8, static_cast<uint32_t>(offsets[i]));
    put32(&bytes, at + 12, static_cast<uint32_t>(length));
  }
  const auto record = [&](size_t at, int index, const std::string& name) {
    put32(&bytes, at, static_cast<uint32_t>(index));
    bytes.replace(at + 4, name.size(), name);
  };
  for (int d = 0; d + 1 < directories; ++d) {
    if (d < chain) {
      record(offsets[d], d + 1, long_name);
    } else {
      record(offsets[d], d + 1, "l");
      record(offsets[d] + 64, d + 1, "r");
    }
  }
  for (int f = 0; f < files; ++f) {
    record(offsets[directories - 1] + 64 * static_cast<size_t>(f),
           directories + f, file_name(f));
  }
  return bytes;
}

// The worst archives: (size, doublings, files).
struct WorstArchive {
  size_t size;
  int doublings;
  int files;
};
constexpr WorstArchive kWorstArchives[] = {
    {100 << 10, 9, 160},
    {2 << 20, 9, 1000},
};

std::string worst_archive_name(size_t size) {
  return fmt::format("worst{}.qarx", size);
}

// Archives of kSharedLevels levels of kSharedNames names, each level's
// names all naming the next level's one directory: kSharedNames^3 paths.
constexpr int kSharedLevels = 3;
constexpr int kSharedNames = 40;

// libstdc++'s std::hash of a text: MurmurHash64A with this seed.
constexpr uint64_t kMurmurSeed = 0xc70f6907;
constexpr uint64_t kMurmurMul = 0xc6a4a7935bd1e995;
constexpr uint64_t kMurmurMulInverse = [] {
  uint64_t inverse = kMurmurMul;
  for (int i = 0; i < 5; ++i) {
    inverse *= 2 - kMurmurMul * inverse;
  }
  return inverse;
}();

uint64_t shift_mix(uint64_t value) {
  return value ^ (value >> 47);
}

uint64_t load_word(const char* bytes) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) {
    word |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return word;
}

// The names of the shared levels: the first 16 bytes, the others 15 after
// their '/', so that each level fills two words of the path. With
// `colliding`, each name's second word takes MurmurHash64A's state to the
// level's own value whatever the first word was, so that every path has
// one std::hash value; else it is ordinary text.
std::vector<std::vector<std::string>> shared_level_names(bool colliding) {
  uint64_t state = kMurmurSeed ^ (16 * kSharedLevels) * kMurmurMul;
  std::vector<std::vector<std::string>> names(kSharedLevels);
  for (int level = 0; level < kSharedLevels; ++level) {
    const uint64_t target = 0x9e3779b97f4a7c15 * (level + 1);
    for (unsigned serial = 0; names[level].size() < kSharedNames; ++serial) {
      const std::string first =
          fmt::format("{}{:07}", level == 0 ? 'n' : '/', serial);
      std::string second = fmt::format("{:08x}", serial * 2654435761u);
      if (colliding) {
        // (state ^ mix(word)) * mul == target, mix(word) being
        // shift_mix(word * mul) * mul; both steps invert.
        const uint64_t after_first =
            (state ^
             shift_mix(load_word(first.data()) * kMurmurMul) * kMurmurMul) *
            kMurmurMul;
        const uint64_t word =
            shift_mix((target * kMurmurMulInverse ^ after_first) *
                      kMurmurMulInverse) *
            kMurmurMulInverse;
        for (int i = 0; i < 8; ++i) {
          second[i] = static_cast<char>(word >> (8 * i));
        }
        if (second.find('\0') != std::string::npos ||
            second.find('/') != std::string::npos) {
          continue;
        }
      }
      names[level].push_back(first.substr(level == 0 ? 0 : 1) + second);
    }
    state = target;
  }
  return names;
}

// Root, a directory per later level, then one 16-byte file per name of the
// last level, the last one padding the archive to 16 KiB, so that the walk's
// bounds take the 64,000 paths of 48 bytes.
std::string make_shared_levels_archive(bool colliding) {
  constexpr size_t kSize = 16 << 10;
  const std::vector<std::vector<std::string>> names =
      shared_level_names(colliding);
  const int extents = kSharedLevels + kSharedNames;
  const size_t table = 12;
  const size_t directories = table + 16 * static_cast<size_t>(extents);
  const size_t files = directories + 64 * kSharedLevels * kSharedNames;
  std::string bytes(kSize, '\0');
  put32(&bytes, 4, static_cast<uint32_t>(table));
  put32(&bytes, 8, 16 * static_cast<uint32_t>(extents));
  for (int i = 0; i < extents; ++i) {
    const bool directory = i < kSharedLevels;
    const size_t at = table + 16 * static_cast<size_t>(i);
    put32(&bytes, at, directory ? 0 : 1);
    put32(&bytes, at + 4, static_cast<uint32_t>(i));
    put32(&bytes, at + 8,
          static_cast<uint32_t>(directory ? directories + 64 * kSharedNames * i
                                          : files + 16 * (i - kSharedLevels)));
    const size_t length = directory ? 64 * kSharedNames
                          : i + 1 < extents
                              ? 16
                              : kSize - files - 16 * (i - kSharedLevels);
    put32(&bytes, at + 12, static_cast<uint32_t>(length));
  }
  for (int level = 0; level < kSharedLevels; ++level) {
    for (int n = 0; n < kSharedNames; ++n) {
      const size_t at = directories + 64 * (kSharedNames * level + n);
      const bool last = level + 1 == kSharedLevels;
      put32(&bytes, at,
            static_cast<uint32_t>(last ? kSharedLevels + n : level + 1));
      bytes.replace(at + 4, names[level][n].size(), names[level][n]);
    }
  }
  return bytes;
}

std::string shared_levels_archive_name(bool colliding) {
  return colliding ? "colliding.qarx" : "ordinary.qarx";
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
      write(archive_name(files), make_archive(files));
    }
    for (const WorstArchive& worst : kWorstArchives) {
      write(worst_archive_name(worst.size),
            make_worst_archive(worst.size, worst.doublings, worst.files));
    }
    for (const bool colliding : {false, true}) {
      write(shared_levels_archive_name(colliding),
            make_shared_levels_archive(colliding));
    }
    PathService::override(kPathExecutableDirectory, FilePath(dir_));
    PathService::override(kPathResources, FilePath(dir_));
  }
  ~BenchArchives() {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }

 private:
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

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

// The resident memory of the process, in bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long total = 0;
  long resident = 0;
  statm >> total >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The worst archive the bounds take, loaded as the launcher loads its own:
// from a manager that holds nothing. Reports the resident memory the index
// adds.
void BM_LoadWorstArchive(benchmark::State& state) {
  ensure_archives();
  const size_t size = static_cast<size_t>(state.range(0));
  AssetManager& manager = AssetManager::instance();
  double added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    manager.clear();
    malloc_trim(0);
    const double before = resident_bytes();
    state.ResumeTiming();
    manager.load_archive(worst_archive_name(size));
    state.PauseTiming();
    added = std::max(added, resident_bytes() - before);
    state.ResumeTiming();
  }
  state.counters["paths"] =
      static_cast<double>(manager.index_for_testing().size() / 2);
  state.counters["added_MB"] = added / (1 << 20);
  manager.clear();
  malloc_trim(0);
}
BENCHMARK(BM_LoadWorstArchive)
    ->Arg(kWorstArchives[0].size)
    ->Arg(kWorstArchives[1].size)
    ->Unit(benchmark::kMillisecond);

// The shared-level archives, loaded as the launcher loads its own: paths
// whose std::hash values all agree against ordinary ones.
void BM_LoadCollidingArchive(benchmark::State& state) {
  ensure_archives();
  const bool colliding = state.range(0) != 0;
  AssetManager& manager = AssetManager::instance();
  for (auto _ : state) {
    state.PauseTiming();
    manager.clear();
    malloc_trim(0);
    state.ResumeTiming();
    manager.load_archive(shared_levels_archive_name(colliding));
  }
  const size_t paths = manager.index_for_testing().size() / 2;
  state.counters["paths"] = static_cast<double>(paths);
  if (paths != size_t{kSharedNames} * kSharedNames * kSharedNames) {
    state.SkipWithError(fmt::format("{} paths", paths).c_str());
  }
  manager.clear();
  malloc_trim(0);
}
BENCHMARK(BM_LoadCollidingArchive)
    ->ArgName("colliding")
    ->Arg(0)
    ->Arg(1)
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
      if (!run.error_occurred &&
          run.run_name.function_name == "BM_LoadWorstArchive" &&
          (run.run_type == Run::RT_Iteration ||
           (run.run_type == Run::RT_Aggregate &&
            run.aggregate_name == "median"))) {
        Time& time = worst_[std::stoul(run.run_name.args)];
        if (run.run_type == Run::RT_Aggregate || !time.median) {
          time.seconds = run.GetAdjustedRealTime() /
                         benchmark::GetTimeUnitMultiplier(run.time_unit);
          time.median = run.run_type == Run::RT_Aggregate;
          auto added = run.counters.find("added_MB");
          worst_added_mb_[std::stoul(run.run_name.args)] =
              added == run.counters.end() ? 0 : double(added->second);
        }
      }
      if (!run.error_occurred &&
          run.run_name.function_name == "BM_LoadCollidingArchive" &&
          (run.run_type == Run::RT_Iteration ||
           (run.run_type == Run::RT_Aggregate &&
            run.aggregate_name == "median"))) {
        // The arguments read "colliding:C".
        Time& time = shared_levels_[run.run_name.args == "colliding:1"];
        if (run.run_type == Run::RT_Aggregate || !time.median) {
          time.seconds = run.GetAdjustedRealTime() /
                         benchmark::GetTimeUnitMultiplier(run.time_unit);
          time.median = run.run_type == Run::RT_Aggregate;
        }
      }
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
    // The worst archives against the launcher's kind of load, 100,000
    // files with the memory given back first.
    const auto reference = times_.find({1, 100000});
    for (const auto& [size, time] : worst_) {
      if (reference == times_.end() || reference->second.seconds <= 0) {
        break;
      }
      std::printf(
          "load_archive of the worst %zu-byte archive the bounds take: %.1f "
          "ms, %.1fx the 100,000-file load; %.0f MB added\n",
          size, time.seconds * 1e3, time.seconds / reference->second.seconds,
          worst_added_mb_.at(size));
    }
    if (shared_levels_[0].seconds > 0 && shared_levels_[1].seconds > 0) {
      std::printf(
          "load_archive of %d paths sharing one std::hash value: %.1f ms, "
          "%.2fx the same shape with ordinary names (%.1f ms)\n",
          kSharedNames * kSharedNames * kSharedNames,
          shared_levels_[1].seconds * 1e3,
          shared_levels_[1].seconds / shared_levels_[0].seconds,
          shared_levels_[0].seconds * 1e3);
    }
  }

 private:
  struct Time {
    double seconds = 0;
    bool median = false;
  };
  std::map<std::pair<int, int>, Time> times_;
  std::map<size_t, Time> worst_;
  std::map<size_t, double> worst_added_mb_;
  // Ordinary names, then colliding ones.
  Time shared_levels_[2];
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
