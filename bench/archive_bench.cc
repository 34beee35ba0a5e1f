// Opening and indexing a resource archive of 100,000 files, and lookups in
// it: the archive reader alone, the asset manager's load_archive, and
// find/exists by key.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/archive/archive.h"
#include "base/asset_manager.h"
#include "base/path_service.h"

namespace {

constexpr int kDirectories = 100;
constexpr int kFilesPerDirectory = 1000;
constexpr char kName[] = "bench.qarx";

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

// Root, then kDirectories directories of kFilesPerDirectory 16-byte files,
// laid out as the packer lays them out.
std::string make_archive() {
  const int extents = 1 + kDirectories * (1 + kFilesPerDirectory);
  const size_t table = 12;
  const size_t root_records = 2 + kDirectories;
  const size_t dir_records = 2 + kFilesPerDirectory;
  size_t position = table + 16 * static_cast<size_t>(extents);
  const size_t root_offset = position;
  position += 64 * root_records;
  const size_t dirs_offset = position;
  position += 64 * dir_records * kDirectories;
  const size_t files_offset = position;
  position += 16 * static_cast<size_t>(kDirectories) * kFilesPerDirectory;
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
  for (int d = 0; d < kDirectories; ++d) {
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

// The generated archive in a temporary directory that both archive
// locations point at; removed at exit.
class BenchArchive {
 public:
  BenchArchive() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "archive_bench_XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir_ = pattern;
    const std::string bytes = make_archive();
    std::ofstream(dir_ + "/" + kName, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    PathService::override(kPathExecutableDirectory, FilePath(dir_));
    PathService::override(kPathResources, FilePath(dir_));
  }
  ~BenchArchive() {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }

 private:
  std::string dir_;
};

void ensure_archive() {
  static BenchArchive archive;
}

std::string key(int i) {
  return directory_name(i % kDirectories) + "/" +
         file_name((i * 7919) % kFilesPerDirectory);
}

void BM_ArchiveOpen(benchmark::State& state) {
  ensure_archive();
  for (auto _ : state) {
    Archive archive(kName);
    benchmark::DoNotOptimize(archive.root());
  }
}
BENCHMARK(BM_ArchiveOpen)->Unit(benchmark::kMillisecond);

void BM_LoadArchive(benchmark::State& state) {
  ensure_archive();
  AssetManager& manager = AssetManager::instance();
  for (auto _ : state) {
    state.PauseTiming();
    manager.clear();
    state.ResumeTiming();
    manager.load_archive(kName);
  }
  state.counters["keys"] =
      static_cast<double>(manager.archive_filenames().size());
}
BENCHMARK(BM_LoadArchive)->Unit(benchmark::kMillisecond);

void BM_ArchiveFind(benchmark::State& state) {
  ensure_archive();
  Archive archive(kName);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(archive.find(ArchivePath("/" + key(i++))));
  }
}
BENCHMARK(BM_ArchiveFind);

void BM_AssetFind(benchmark::State& state) {
  ensure_archive();
  AssetManager& manager = AssetManager::instance();
  manager.clear();
  manager.load_archive(kName);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager.find(AssetPath(key(i++))));
  }
}
BENCHMARK(BM_AssetFind);

void BM_AssetExists(benchmark::State& state) {
  ensure_archive();
  AssetManager& manager = AssetManager::instance();
  manager.clear();
  manager.load_archive(kName);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager.exists(AssetPath(key(i++))));
  }
}
BENCHMARK(BM_AssetExists);

}  // namespace

BENCHMARK_MAIN();
