// Loading the English language file (l10n/en.json of the sample archive)
// into a fresh string table, against Jansson's json_loadb alone on the same
// bytes (parse, then release the tree), so that the cost of building the
// table shows as a ratio in one run.
// Run pinned: taskset -c 2 build/bench/string_table_bench
#include <string>

#include <benchmark/benchmark.h>
#include <jansson.h>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "base/string_table.h"
#include "ratio_report.h"
#include "sample_archive.h"

namespace {

constexpr char kEnglish[] = "l10n/en.json";

const std::string& english_text() {
  static const std::string text = [] {
    load_sample_archive();
    return AssetManager::instance().find(AssetPath(kEnglish))->string();
  }();
  return text;
}

void BM_JanssonLoadb(benchmark::State& state) {
  const std::string& text = english_text();
  for (auto _ : state) {
    json_error_t error;
    json_t* root = json_loadb(text.data(), text.size(), 0, &error);
    benchmark::DoNotOptimize(root);
    json_decref(root);
  }
}

// What the table's constructor does: the archive lookup, the parse and the
// table, and its release.
void BM_StringTableLoadLanguage(benchmark::State& state) {
  load_sample_archive();
  for (auto _ : state) {
    StringTable table;
    benchmark::DoNotOptimize(&table);
    if (!table.contains("console_error_missing_arch_argument"))
      state.SkipWithError("the sample archive has no English file");
  }
}

// Many short repetitions, interleaved, so that both sides meet the same
// neighbours on a shared machine.
BENCHMARK(BM_JanssonLoadb)->Unit(benchmark::kMicrosecond)->MinTime(0.05);
BENCHMARK(BM_StringTableLoadLanguage)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.05);

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::run(
      argc, argv,
      {{"BM_StringTableLoadLanguage", "BM_JanssonLoadb"}}, 30);
}
