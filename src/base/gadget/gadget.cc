/*
 * Reads the machine's metrics from the platform system object into the process-wide
 * `sysinfo_cache` on the first lookup and answers every later lookup from it, falling back to
 * `sysinfo_callback` for numbers the cache lacks. Each stored entry pairs an integer with its text
 * formatted by `sysinfo_format()`; text metrics carry 0. Display names come from a compile-time
 * table built from the same metric list, found by binary search and then resolved through the
 * string table. `initialize_system_instance()` installs the object and fills at once, while
 * `reset_sysinfo_cache_for_testing()` empties both maps and clears the flag so the next lookup
 * fills again.
 */
#include "base/gadget/gadget.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "base/gadget/base_system.h"
#include "base/gadget/osx_system.h"
#include "base/gadget/sysinfo_format.h"
#include "base/gadget/testing.h"
#include "base/string_table.h"

// Written only through `store_text()` and `store_number()`, whose `operator[]` replaces an
// existing entry, so a second fill overwrites what the first stored.
std::map<SystemMetricType, SystemMetric> sysinfo_cache;
std::map<SystemMetricType, std::function<SystemMetric()>> sysinfo_callback;

namespace {

// Set only at the end of `initialize_sysinfo_cache()`, after every read has returned;
// `find_metric()` fills the cache on each call while it is false.
bool sysinfo_cache_initialized = false;

struct MetricKey {
  int number;
  const char* key;  // null for a metric without a display name
};

// One entry per `SYSTEM_METRIC_LIST` item, in list order; `key_of()` searches it by binary search,
// which is correct only because of the ordering checked below.
constexpr MetricKey kMetricKeys[] = {
#define SYSTEM_METRIC_KEY(name, number, key) {number, key},
    SYSTEM_METRIC_LIST(SYSTEM_METRIC_KEY)
#undef SYSTEM_METRIC_KEY
};

// Requires strictly ascending numbers, so a repeated number also fails the build: numbers 3 then 3
// give false.
constexpr bool sorted_by_number() {
  for (size_t i = 1; i < std::size(kMetricKeys); ++i) {
    if (kMetricKeys[i - 1].number >= kMetricKeys[i].number) return false;
  }
  return true;
}
static_assert(sorted_by_number(), "the metric list must be in ascending order");

// `lower_bound` lands on the first entry whose number is at least `type`; with numbers {1, 2, 5},
// type 3 lands on 5, which does not match, so the result is null. A listed metric with a null key
// also gives null.
const char* key_of(SystemMetricType type) {
  const auto* end = std::end(kMetricKeys);
  const auto* it = std::lower_bound(
      std::begin(kMetricKeys), end, static_cast<int>(type),
      [](const MetricKey& entry, int number) { return entry.number < number; });
  return it != end && it->number == type ? it->key : nullptr;
}

void store_text(SystemMetricType type, const std::string& text) {
  sysinfo_cache[type] = SystemMetric{0, text};
}

void store_number(SystemMetricType type, long long value, SystemMetricUnitType unit) {
  sysinfo_cache[type] = SystemMetric{value, sysinfo_format(value, unit)};
}

// A zero value stores nothing, so the metric reads as absent (or comes from a callback) instead of
// showing 0, and an entry left by an earlier fill stays.
void store_nonzero(SystemMetricType type, long long value, SystemMetricUnitType unit) {
  if (value != 0) store_number(type, value, unit);
}

// The metric numbers of one core cluster.
struct ClusterMetrics {
  SystemMetricType description, minimum_frequency, maximum_frequency, cores, threads,
      performance_level;
};

// Indexed by cluster position: the system's cluster `i` goes to entry `i`, so at most four
// clusters can be stored.
constexpr ClusterMetrics kClusterMetrics[] = {
    {kMetricCluster1Description, kMetricCluster1MinimumFrequency,
     kMetricCluster1MaximumFrequency, kMetricCluster1Cores, kMetricCluster1Threads,
     kMetricCluster1PerformanceLevel},
    {kMetricCluster2Description, kMetricCluster2MinimumFrequency,
     kMetricCluster2MaximumFrequency, kMetricCluster2Cores, kMetricCluster2Threads,
     kMetricCluster2PerformanceLevel},
    {kMetricCluster3Description, kMetricCluster3MinimumFrequency,
     kMetricCluster3MaximumFrequency, kMetricCluster3Cores, kMetricCluster3Threads,
     kMetricCluster3PerformanceLevel},
    {kMetricCluster4Description, kMetricCluster4MinimumFrequency,
     kMetricCluster4MaximumFrequency, kMetricCluster4Cores, kMetricCluster4Threads,
     kMetricCluster4PerformanceLevel},
};

constexpr SystemMetricType kGpuMetrics[] = {kMetricGpu1, kMetricGpu2, kMetricGpu3, kMetricGpu4};

// Reads every metric the platform system object answers, in a fixed order.
// An exception from the object leaves the entries stored so far and the flag
// unset, so the next lookup fills again.
void initialize_sysinfo_cache() {
  BaseSystem* system = system_instance();

  store_text(kMetricPlatform, system->platform());
  store_text(kMetricCompiler, system->compiler());
  store_text(kMetricCompilerName, system->compiler_name());
  store_text(kMetricOs, system->os());
  store_text(kMetricOsReleaseId, system->os_release_id());
  store_text(kMetricKernel, system->kernel());
  store_text(kMetricModel, system->model());
  store_text(kMetricModelid, system->model_id());
  store_text(kMetricMotherboard, system->motherboard());
  store_text(kMetricBios, system->bios());
  store_text(kMetricChassisManufacturer, system->chassis_manufacturer());
  store_number(kMetricChassisType, static_cast<long long>(system->chassis_type()), kUnitHex);
  store_text(kMetricProcessor, system->cpu_name());
  store_text(kMetricProcessorbrand, system->cpu_brand());
  store_text(kMetricProcessorid, system->cpu_id());
  store_text(kMetricMemoryType, system->memory_type());
  store_number(kMetricProcessors, static_cast<long long>(system->processor_count()), kUnitCount);
  store_number(kMetricCores, static_cast<long long>(system->core_count()), kUnitCount);
  store_number(kMetricThreads, static_cast<long long>(system->thread_count()), kUnitCount);
  store_number(kMetricProcessorfrequency, static_cast<long long>(system->cpu_frequency()),
               kUnitHertz);
  // Integer division truncates: 2,400,000,000 Hz gives 2400, and anything under 1,000,000 Hz gives
  // 0, which is still stored because this is `store_number()`, not `store_nonzero()`.
  store_number(kMetricCpuFrequencyMhz, static_cast<long long>(system->cpu_frequency() / 1000000),
               kUnitMegahertz);
  store_nonzero(kMetricNumaNodes, static_cast<long long>(system->numa_node_count()), kUnitCount);
  store_number(kMetricProcessorl1i, static_cast<long long>(system->cpu_l1_inst_cache()),
               kUnitBytes);
  store_number(kMetricProcessorl1d, static_cast<long long>(system->cpu_l1_data_cache()),
               kUnitBytes);
  store_number(kMetricProcessorl2, static_cast<long long>(system->cpu_l2_cache()), kUnitBytes);
  store_number(kMetricProcessorl3, static_cast<long long>(system->cpu_l3_cache()), kUnitBytes);
  store_number(kMetricProcessorl4, static_cast<long long>(system->cpu_l4_cache()), kUnitBytes);
  store_number(kMetricProcessorl1icount, static_cast<long long>(system->cpu_l1_inst_cache_count()),
               kUnitCount);
  store_number(kMetricProcessorl1dcount, static_cast<long long>(system->cpu_l1_data_cache_count()),
               kUnitCount);
  store_number(kMetricProcessorl2count, static_cast<long long>(system->cpu_l2_cache_count()),
               kUnitCount);
  store_number(kMetricProcessorl3count, static_cast<long long>(system->cpu_l3_cache_count()),
               kUnitCount);
  store_number(kMetricProcessorl4count, static_cast<long long>(system->cpu_l4_cache_count()),
               kUnitCount);
  store_number(kMetricBusfrequency, static_cast<long long>(system->bus_frequency()), kUnitHertz);
  store_number(kMetricMemorySize, static_cast<long long>(system->memory_size()), kUnitBytes);
  store_nonzero(kMetricMemoryTransferRate, static_cast<long long>(system->memory_transfer_rate()),
                kUnitMegatransfers);
  store_nonzero(kMetricMemoryClockFrequency,
                static_cast<long long>(system->memory_clock_frequency()), kUnitMegahertz);

  const uint64_t clusters = system->cluster_count();
  store_number(kMetricClusterCount, static_cast<long long>(clusters), kUnitCount);
  // Per-cluster metrics are stored only for counts 1 to 4; a count of 0 or, for example, 6 stores
  // just the cluster count and no cluster entries.
  if (clusters >= 1 && clusters <= std::size(kClusterMetrics)) {
    // Walks from the last cluster to the first; for each one, the core, thread and level counts
    // are read before the description.
    for (int i = static_cast<int>(clusters) - 1; i >= 0; --i) {
      const ClusterMetrics& numbers = kClusterMetrics[i];
      const uint64_t cores = system->cluster_core_count(i);
      const uint64_t threads = system->cluster_thread_count(i);
      const uint64_t level = system->cluster_performance_level(i);
      store_text(numbers.description, system->cluster_description(i));
      store_nonzero(numbers.minimum_frequency,
                    static_cast<long long>(system->cluster_minimum_frequency(i)), kUnitHertz);
      store_nonzero(numbers.maximum_frequency,
                    static_cast<long long>(system->cluster_maximum_frequency(i)), kUnitHertz);
      store_number(numbers.cores, static_cast<long long>(cores), kUnitCount);
      store_number(numbers.threads, static_cast<long long>(threads), kUnitCount);
      store_number(numbers.performance_level, static_cast<long long>(level), kUnitHex);
    }
  }

  const std::vector<std::string> gpus = system->gpu_models();
  const size_t gpu_count = std::min(gpus.size(), std::size(kGpuMetrics));
  // `j` runs from `gpu_count - 1` down to 0; with six models, `gpus[3]` to `gpus[0]` are stored
  // and the rest are dropped.
  for (size_t j = gpu_count; j-- > 0;) store_text(kGpuMetrics[j], gpus[j]);

  store_nonzero(kMetricGpuCoreCount, static_cast<long long>(system->gpu_core_count()), kUnitCount);
  store_number(kMetricEngineeringSample, system->is_engineering_sample() ? 1 : 0, kUnitBoolean);

  // Reached only when no call above threw; otherwise the entries written so far remain and the
  // next lookup starts the whole fill again.
  sysinfo_cache_initialized = true;
}

// The cached metric, else the callback's, else null. `scratch` holds a
// callback's result.
const SystemMetric* find_metric(SystemMetricType type, SystemMetric& scratch) {
  // An exception from the fill propagates to the caller of the lookup.
  if (!sysinfo_cache_initialized) initialize_sysinfo_cache();
  // A cached entry wins, so a callback registered for a number the fill stored is never called.
  if (auto it = sysinfo_cache.find(type); it != sysinfo_cache.end()) return &it->second;
  if (auto it = sysinfo_callback.find(type); it != sysinfo_callback.end()) {
    // The callback runs on every lookup and its result lives in the caller's `scratch`, so the
    // returned pointer is valid only while `scratch` is.
    scratch = it->second();
    return &scratch;
  }
  return nullptr;
}

}  // namespace

std::string sysinfo_name(SystemMetricType type) {
  const char* key = key_of(type);
  if (!key) return std::string();
  // Needs no metric value, so it never triggers the cache fill.
  return StringTable::instance().get_string(key, "", "", "", "");
}

bool sysinfo_value(SystemMetricType type, SystemMetric& value) {
  SystemMetric scratch;
  const SystemMetric* metric = find_metric(type, scratch);
  if (!metric) return false;
  // A callback's result is moved out of `scratch`, while a cached entry is copied so the cache
  // keeps its value.
  if (metric == &scratch) {
    value = std::move(scratch);
  } else {
    value = *metric;
  }
  return true;
}

std::string sysinfo_value_string(SystemMetricType type) {
  SystemMetric scratch;
  const SystemMetric* metric = find_metric(type, scratch);
  return metric ? metric->string_value : std::string();
}

long long sysinfo_value_integer(SystemMetricType type) {
  SystemMetric scratch;
  const SystemMetric* metric = find_metric(type, scratch);
  return metric ? metric->integer_value : 0;
}

// Also drops the registered callbacks, so a test must register its own again after this.
void reset_sysinfo_cache_for_testing() {
  sysinfo_cache.clear();
  sysinfo_callback.clear();
  sysinfo_cache_initialized = false;
}

// Fills at once instead of on the first lookup; since `store_nonzero()` skips zeros, entries from
// an earlier fill that now read as zero keep their old values.
void initialize_system_instance(OSXSystem* system) {
  set_system_instance(system);
  initialize_sysinfo_cache();
}
