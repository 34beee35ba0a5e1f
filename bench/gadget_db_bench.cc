// The processor-brand lookup through the "archive" database file system
// against the same query on the same database file deserialized into memory
// by the engine (sqlite3_deserialize), side by side. Each iteration
// prepares, binds, steps once and finalizes, as the lookups do.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/gadget/cpu_model.h"
#include "base/gadget/db.h"
#include "base/gadget/testing.h"
#include "base/path_service.h"
#include "sample_archive.h"

namespace {

constexpr char kBrandQuery[] =
    "SELECT processors.id  , processors.name  , processors.description  , "
    "processors.family  , processors.cores  , processors.threads  , "
    "processors.frequency  , processors.codename  , processors.package FROM "
    "processors JOIN processor_identifiers WHERE "
    "processor_identifiers.processor_id = processors.id AND "
    "processor_identifiers.cpu_brand = ?;";
constexpr char kBrand[] = "Intel(R) Xeon(R) Processor";

// The sample database in engine-owned memory, as an in-memory database.
sqlite3* deserialized_database() {
  static sqlite3* db = [] {
    load_sample_archive();
    const auto asset =
        AssetManager::instance().find(AssetPath("gadget/gadget.db"));
    sqlite3* handle = nullptr;
    sqlite3_open(":memory:", &handle);
    auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(asset->size_));
    std::memcpy(bytes, asset->data_.get(), asset->size_);
    sqlite3_deserialize(
        handle, "main", bytes, asset->size_, asset->size_,
        SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    return handle;
  }();
  return db;
}

int brand_query(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kBrandQuery, -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, kBrand, sizeof(kBrand) - 1, SQLITE_STATIC);
  int id = 0;
  if (sqlite3_step(stmt) == SQLITE_ROW)
    id = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  return id;
}

void BM_BrandQuery_ArchiveVfs(benchmark::State& state) {
  load_sample_archive();
  sqlite3* db = gadget::database();
  if (!db || brand_query(db) == 0) {
    state.SkipWithError("no processor row for the brand");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(brand_query(db));
}
BENCHMARK(BM_BrandQuery_ArchiveVfs);

void BM_BrandQuery_Deserialized(benchmark::State& state) {
  sqlite3* db = deserialized_database();
  if (brand_query(db) == 0) {
    state.SkipWithError("no processor row for the brand");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(brand_query(db));
}
BENCHMARK(BM_BrandQuery_Deserialized);

// The whole lookup as the processor probe makes it: trim, query, object.
void BM_CPUModelLookup_ArchiveVfs(benchmark::State& state) {
  load_sample_archive();
  const std::string brand = kBrand;
  for (auto _ : state)
    benchmark::DoNotOptimize(gadget::CPUModel::lookup(brand));
}
BENCHMARK(BM_CPUModelLookup_ArchiveVfs);

// Opening a connection: the archive file system copies the asset out of
// the archive; deserializing copies the same bytes into engine memory.
void BM_Open_ArchiveVfs(benchmark::State& state) {
  load_sample_archive();
  gadget::database();  // registers the file system
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2("gadget/gadget.db", &db, SQLITE_OPEN_READONLY, "archive");
    benchmark::DoNotOptimize(brand_query(db));
    sqlite3_close(db);
  }
}
BENCHMARK(BM_Open_ArchiveVfs);

// The launcher's road: the connection opened with its protective settings
// and schema check, then the brand lookup; against BM_Open_ArchiveVfs, a
// bare open and the same query.
void BM_FirstLookup_ArchiveVfs(benchmark::State& state) {
  load_sample_archive();
  const std::string brand = kBrand;
  for (auto _ : state) {
    gadget::reset_database_for_testing();
    benchmark::DoNotOptimize(gadget::CPUModel::lookup(brand));
  }
}
BENCHMARK(BM_FirstLookup_ArchiveVfs);

void BM_Open_Deserialized(benchmark::State& state) {
  load_sample_archive();
  for (auto _ : state) {
    const auto asset =
        AssetManager::instance().find(AssetPath("gadget/gadget.db"));
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(asset->size_));
    std::memcpy(bytes, asset->data_.get(), asset->size_);
    sqlite3_deserialize(
        db, "main", bytes, asset->size_, asset->size_,
        SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    benchmark::DoNotOptimize(brand_query(db));
    sqlite3_close(db);
  }
}
BENCHMARK(BM_Open_Deserialized);

}  // namespace

BENCHMARK_MAIN();
