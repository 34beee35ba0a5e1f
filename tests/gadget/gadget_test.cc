#include "base/gadget/gadget.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/gadget/base_system.h"
#include "base/gadget/osx_system.h"
#include "base/gadget/sysinfo_format.h"
#include "base/gadget/testing.h"
#include "base/string_table.h"
#include "support/sample_archive.h"

namespace {

// A platform system object whose answers the test sets. Only what the cache
// fill asks is overridden.
class FakeSystem : public OSXSystem {
 public:
  std::string platform() override { return "Fake OS x86 (64-bit)"; }
  std::string compiler() override { return "Fake Compiler "; }
  std::string compiler_name() override { return "fakecc"; }
  std::string os() override { return "Fake OS 1.0"; }
  std::string os_release_id() override { return "release"; }
  std::string kernel() override { return "kernel 1.2.3"; }
  std::string model() override { return "Fake Model"; }
  std::string model_id() override { return "Fake1,1"; }
  std::string motherboard() override { return "Board"; }
  std::string bios() override { return "Vendor 1.0"; }
  std::string chassis_manufacturer() override { return "Maker"; }
  // Returns 10 by default, which the fill stores as hex text, giving "0xa".
  uint64_t chassis_type() override { return chassis; }
  std::string cpu_name() override { return "Fake CPU"; }
  std::string cpu_brand() override { return "Fake CPU @ 2.60GHz"; }
  std::string cpu_id() override { return "GenuineIntel Family 6 Model 85 Stepping 7"; }
  std::string memory_type() override { return "DDR4"; }
  uint64_t processor_count() override { return 1; }
  uint64_t core_count() override { return 4; }
  uint64_t thread_count() override { return 8; }
  // A frequency of 2599999999 Hz shows as "2.60 GHz", rounded to two places, while the MHz entry
  // holds 2599 because dividing by 1000000 truncates.
  uint64_t cpu_frequency() override {
    if (throw_on_frequency) throw std::runtime_error("probe failed");
    return frequency;
  }
  uint64_t numa_node_count() override { return numa_nodes; }
  uint64_t cpu_l1_inst_cache() override { return 32768; }
  uint64_t cpu_l1_data_cache() override { return 49152; }
  uint64_t cpu_l2_cache() override { return 1310720; }
  uint64_t cpu_l3_cache() override { return 0; }
  uint64_t cpu_l4_cache() override { return 0; }
  uint64_t cpu_l1_inst_cache_count() override { return 4; }
  uint64_t cpu_l1_data_cache_count() override { return 4; }
  uint64_t cpu_l2_cache_count() override { return 4; }
  uint64_t cpu_l3_cache_count() override { return 0; }
  uint64_t cpu_l4_cache_count() override { return 0; }
  uint64_t bus_frequency() override { return 100000000; }
  uint64_t memory_size() override { return 17179869184ull; }
  uint64_t memory_transfer_rate() override { return transfer_rate; }
  // Half the transfer rate in integer division, so a rate of 2133 gives 1066.
  uint64_t memory_clock_frequency() override { return transfer_rate / 2; }
  uint64_t cluster_count() override { return clusters; }
  // The cluster answers are offset by the index so that a value stored under the wrong cluster
  // shows. Index 0 gives 10 cores, 20 threads and level 0x30; index 3 gives 13, 23 and 0x33.
  uint64_t cluster_core_count(int i) override { return 10 + i; }
  uint64_t cluster_thread_count(int i) override { return 20 + i; }
  uint64_t cluster_performance_level(int i) override { return 0x30 + i; }
  std::string cluster_description(int i) override { return "cluster " + std::to_string(i); }
  // The same value for every cluster, so a value of 0 tests the non-zero condition of both
  // frequency entries at once.
  uint64_t cluster_minimum_frequency(int i) override { return cluster_min_frequency; }
  uint64_t cluster_maximum_frequency(int i) override { return cluster_max_frequency; }
  std::vector<std::string> gpu_models() override { return gpus; }
  uint64_t gpu_core_count() override { return gpu_cores; }
  bool is_engineering_sample() override { return engineering_sample; }

  // With the defaults, the NUMA node count, transfer rate, cluster frequencies and GPU cores are
  // all 0 and the GPU list is empty, so none of their conditional entries is stored unless a test
  // sets them.
  uint64_t chassis = 10;
  uint64_t frequency = 2599999999ull;
  uint64_t numa_nodes = 0;
  uint64_t transfer_rate = 0;
  uint64_t clusters = 1;
  uint64_t cluster_min_frequency = 0;
  uint64_t cluster_max_frequency = 0;
  std::vector<std::string> gpus;
  uint64_t gpu_cores = 0;
  bool engineering_sample = false;
  // Makes `cpu_frequency` throw part way through the fill, after the earlier questions have been
  // answered and stored.
  bool throw_on_frequency = false;
};

// Reads the map directly, so unlike the lookups it neither starts a fill nor consults callbacks.
bool cached(SystemMetricType type) { return sysinfo_cache.count(type) != 0; }

// Objects installed as the platform system object are never released; they
// stay reachable here after a later one replaces them.
template <typename System>
System* keep_alive(System* system) {
  // The vector is allocated on the heap and never deleted, so the pointers stay valid until the
  // process exits. Storing `OSXSystem*` limits `System` to its subclasses. The pointer comes back
  // with its own type, so callers can still set the subclass fields.
  static auto* installed = new std::vector<OSXSystem*>;
  installed->push_back(system);
  return system;
}

class MetricCatalogueTest : public ::testing::Test {
 protected:
  // The archive is loaded first so that the names and the boolean texts can be found in the string
  // table while the test runs.
  void SetUp() override {
    testing_support::load_sample_archive();
    reset_sysinfo_cache_for_testing();
  }
  // Resetting again keeps the entries filled here from reaching a later test that shares the
  // global cache.
  void TearDown() override { reset_sysinfo_cache_for_testing(); }

  // Hands back the concrete type, so a test can change the answers before passing the object to
  // `initialize_system_instance`.
  FakeSystem* make_system() { return keep_alive(new FakeSystem); }
};

// The list mixes numbers the fill does store (35–37 are GPUs 2–4, 117 the engineering-sample flag)
// with negative and out-of-range values. None of them has a display key, so the name lookup must
// return empty before it reaches the string table.
TEST(MetricNameTest, NumbersWithoutKeyNeverTouchTheStringTable) {
  // No archive is loaded in this process: asking the string table would throw.
  for (int number : {0, 35, 36, 37, 117, 10002, -1, 999, 100000}) {
    EXPECT_EQ("", sysinfo_name(static_cast<SystemMetricType>(number))) << number;
  }
}

// The trailing arguments are passed empty, in the same form the other string-table calls here use.
TEST_F(MetricCatalogueTest, NamesComeFromTheStringTable) {
  EXPECT_EQ(StringTable::instance().get_string("sysinfo_processor", "", "", "", ""),
            sysinfo_name(kMetricProcessor));
  EXPECT_FALSE(sysinfo_name(kMetricProcessor).empty());
  EXPECT_FALSE(sysinfo_name(kMetricOpenclDeviceGlobalMemSize).empty());
  EXPECT_FALSE(sysinfo_name(kMetricNnapiDevice6Type).empty());
}

// Counts every number from 0 to 10026 that has a non-empty name. Adding or removing a named metric
// changes the expected 294.
TEST_F(MetricCatalogueTest, EveryDisplayKeyHasAnEnglishName) {
  int named = 0;
  for (int number = 0; number <= 10026; ++number) {
    if (!sysinfo_name(static_cast<SystemMetricType>(number)).empty()) ++named;
  }
  EXPECT_EQ(294, named);
}

TEST_F(MetricCatalogueTest, FillStoresTextAndFormattedNumbers) {
  FakeSystem* system = make_system();
  initialize_system_instance(system);

  // Text entries always carry 0 as their integer value.
  EXPECT_EQ(0, sysinfo_value_integer(kMetricPlatform));
  EXPECT_EQ("Fake OS x86 (64-bit)", sysinfo_value_string(kMetricPlatform));
  // The hertz entry keeps the raw value; only its text is scaled.
  EXPECT_EQ(2599999999ll, sysinfo_value_integer(kMetricProcessorfrequency));
  EXPECT_EQ("2.60 GHz", sysinfo_value_string(kMetricProcessorfrequency));
  EXPECT_EQ(2599, sysinfo_value_integer(kMetricCpuFrequencyMhz));
  EXPECT_EQ("2599 MHz", sysinfo_value_string(kMetricCpuFrequencyMhz));
  EXPECT_EQ(10, sysinfo_value_integer(kMetricChassisType));
  EXPECT_EQ("0xa", sysinfo_value_string(kMetricChassisType));
  EXPECT_EQ(8, sysinfo_value_integer(kMetricThreads));
  // A flag is stored as 1 or 0, with its text taken from the string table's boolean entries.
  EXPECT_EQ(0, sysinfo_value_integer(kMetricEngineeringSample));
  EXPECT_EQ(StringTable::instance().get_string("boolean_false", "", "", "", ""),
            sysinfo_value_string(kMetricEngineeringSample));

  // Never asked by the fill.
  SystemMetric untouched{42, "kept"};
  // When the metric has neither a cache entry nor a callback, `sysinfo_value` returns false and
  // leaves the output argument as it was. The string and integer helpers then fall back to "" and
  // 0.
  EXPECT_FALSE(sysinfo_value(kMetricProcessorcodename, untouched));
  EXPECT_EQ(42, untouched.integer_value);
  EXPECT_EQ("kept", untouched.string_value);
  EXPECT_EQ("", sysinfo_value_string(kMetricProcessorcodename));
  EXPECT_EQ(0, sysinfo_value_integer(kMetricProcessorcodename));
  // Metrics that the fill never stores, whatever the system answers.
  for (SystemMetricType absent : {kMetricProcessorpackage, kMetricProcessorstockfrequency,
                                  kMetricMemoryCasLatency, kMetricCluster1L2Cache,
                                  kMetricScreenWidth, kMetricComputeDeviceName}) {
    EXPECT_FALSE(cached(absent)) << absent;
  }
}

// With one cluster, only index 0 is asked, and it fills the Cluster1 entries. Each conditional
// entry below is absent because its default answer is 0 or, for GPUs, the list is empty.
TEST_F(MetricCatalogueTest, OneClusterAndConditionalEntries) {
  FakeSystem* system = make_system();
  initialize_system_instance(system);
  EXPECT_EQ(1, sysinfo_value_integer(kMetricClusterCount));
  EXPECT_EQ("cluster 0", sysinfo_value_string(kMetricCluster1Description));
  EXPECT_EQ(10, sysinfo_value_integer(kMetricCluster1Cores));
  EXPECT_EQ(20, sysinfo_value_integer(kMetricCluster1Threads));
  // A cluster's performance level is shown in hex.
  EXPECT_EQ("0x30", sysinfo_value_string(kMetricCluster1PerformanceLevel));
  for (SystemMetricType absent :
       {kMetricCluster1MinimumFrequency, kMetricCluster1MaximumFrequency, kMetricCluster2Cores,
        kMetricNumaNodes, kMetricGpuCoreCount, kMetricMemoryTransferRate,
        kMetricMemoryClockFrequency, kMetricGpu1}) {
    EXPECT_FALSE(cached(absent)) << absent;
  }
}

// Each conditional value is set non-zero here, so every conditional entry must appear.
TEST_F(MetricCatalogueTest, NonZeroConditionalEntriesAreStored) {
  FakeSystem* system = make_system();
  system->transfer_rate = 2133;
  system->numa_nodes = 2;
  system->gpu_cores = 32;
  system->cluster_min_frequency = 800000000;
  system->cluster_max_frequency = 3200000000ull;
  system->engineering_sample = true;
  initialize_system_instance(system);
  EXPECT_EQ("2133 MT/s", sysinfo_value_string(kMetricMemoryTransferRate));
  // 2133 / 2 in integer division.
  EXPECT_EQ(1066, sysinfo_value_integer(kMetricMemoryClockFrequency));
  EXPECT_EQ(2, sysinfo_value_integer(kMetricNumaNodes));
  EXPECT_EQ(32, sysinfo_value_integer(kMetricGpuCoreCount));
  EXPECT_EQ(800000000, sysinfo_value_integer(kMetricCluster1MinimumFrequency));
  // 3200000000 Hz formats as "3.20 GHz", while the minimum frequency keeps its raw hertz as an
  // integer.
  EXPECT_EQ("3.20 GHz", sysinfo_value_string(kMetricCluster1MaximumFrequency));
  EXPECT_EQ(1, sysinfo_value_integer(kMetricEngineeringSample));
  EXPECT_EQ(StringTable::instance().get_string("boolean_true", "", "", "", ""),
            sysinfo_value_string(kMetricEngineeringSample));
}

// The count is stored as given, even 0 or 5, but no per-cluster entry is written unless it lies
// from 1 to 4.
TEST_F(MetricCatalogueTest, ClusterCountsOutsideOneToFourStoreNoCluster) {
  for (uint64_t count : {0u, 5u}) {
    // The fixture resets only once per test, and a refill keeps older entries, so the map is
    // cleared by hand for each count.
    sysinfo_cache.clear();
    FakeSystem* system = make_system();
    system->clusters = count;
    initialize_system_instance(system);
    EXPECT_EQ(static_cast<long long>(count), sysinfo_value_integer(kMetricClusterCount));
    EXPECT_FALSE(cached(kMetricCluster1Description)) << count;
    EXPECT_FALSE(cached(kMetricCluster4Cores)) << count;
  }
}

// Cluster k is filled from index k - 1, so Cluster4 carries the index-3 answers.
TEST_F(MetricCatalogueTest, FourClustersFillEveryClusterNumber) {
  FakeSystem* system = make_system();
  system->clusters = 4;
  initialize_system_instance(system);
  EXPECT_EQ("cluster 3", sysinfo_value_string(kMetricCluster4Description));
  EXPECT_EQ(13, sysinfo_value_integer(kMetricCluster4Cores));
  EXPECT_EQ(23, sysinfo_value_integer(kMetricCluster4Threads));
  EXPECT_EQ(0x33, sysinfo_value_integer(kMetricCluster4PerformanceLevel));
  EXPECT_EQ(11, sysinfo_value_integer(kMetricCluster2Cores));
}

// Runs with 0 to 5 names. Only the first four are stored, so the fifth never appears, and the
// slots past the count stay absent.
TEST_F(MetricCatalogueTest, GraphicsProcessorNames) {
  const std::vector<std::string> names = {"g1", "g2", "g3", "g4", "g5"};
  const SystemMetricType numbers[] = {kMetricGpu1, kMetricGpu2, kMetricGpu3, kMetricGpu4};
  for (size_t count = 0; count <= names.size(); ++count) {
    sysinfo_cache.clear();
    FakeSystem* system = make_system();
    // The cast turns the unsigned count into a signed offset for the iterator.
    system->gpus.assign(names.begin(), names.begin() + static_cast<long>(count));
    initialize_system_instance(system);
    for (size_t j = 0; j < 4; ++j) {
      if (j < count) {
        EXPECT_EQ(names[j], sysinfo_value_string(numbers[j])) << count << " gpus, " << j;
      } else {
        EXPECT_FALSE(cached(numbers[j])) << count << " gpus, " << j;
      }
    }
  }
}

// A fill overwrites only what it stores and removes nothing. The second system stores cluster
// count 1 and cluster 1 but leaves the cluster 2 and 3 entries of the first. It skips the zero
// transfer rate and has an empty GPU list, so 3200 and "a"/"b" survive. The frequency is always
// stored, so the second value replaces it.
TEST_F(MetricCatalogueTest, RefillKeepsEntriesItDoesNotStore) {
  FakeSystem* first = make_system();
  first->clusters = 3;
  first->transfer_rate = 3200;
  first->gpus = {"a", "b"};
  initialize_system_instance(first);

  FakeSystem* second = make_system();
  second->clusters = 1;
  second->frequency = 1000000000;
  initialize_system_instance(second);

  EXPECT_EQ(1, sysinfo_value_integer(kMetricClusterCount));
  EXPECT_EQ("cluster 2", sysinfo_value_string(kMetricCluster3Description));
  EXPECT_EQ(11, sysinfo_value_integer(kMetricCluster2Cores));
  EXPECT_EQ(3200, sysinfo_value_integer(kMetricMemoryTransferRate));
  EXPECT_EQ("b", sysinfo_value_string(kMetricGpu2));
  EXPECT_EQ("a", sysinfo_value_string(kMetricGpu1));
  EXPECT_EQ("1.00 GHz", sysinfo_value_string(kMetricProcessorfrequency));
}

// A callback answers only when the cache lacks the metric. Its result is not stored, so each of
// the three lookups below calls it again, which is why `calls` reaches 3.
TEST_F(MetricCatalogueTest, CallbacksAnswerWhatTheCacheLacks) {
  initialize_system_instance(make_system());
  int calls = 0;
  sysinfo_callback[kMetricScreenWidth] = [&calls] {
    ++calls;
    return SystemMetric{1920, "1920 pixels"};
  };
  sysinfo_callback[kMetricPlatform] = [] { return SystemMetric{7, "hidden"}; };

  SystemMetric value;
  EXPECT_TRUE(sysinfo_value(kMetricScreenWidth, value));
  EXPECT_EQ(1920, value.integer_value);
  EXPECT_EQ("1920 pixels", value.string_value);
  EXPECT_EQ("1920 pixels", sysinfo_value_string(kMetricScreenWidth));
  EXPECT_EQ(1920, sysinfo_value_integer(kMetricScreenWidth));
  EXPECT_EQ(3, calls);
  EXPECT_FALSE(cached(kMetricScreenWidth));

  // A cached metric hides the callback.
  EXPECT_EQ("Fake OS x86 (64-bit)", sysinfo_value_string(kMetricPlatform));

  // A key that is present but holds an empty function is still called, and calling an empty
  // `std::function` throws `std::bad_function_call`.
  sysinfo_callback[kMetricScreenHeight] = std::function<SystemMetric()>();
  EXPECT_THROW(sysinfo_value_integer(kMetricScreenHeight), std::bad_function_call);
}

// The fill stores entries as it goes, so when `cpu_frequency` throws, the entries stored before it
// remain and the frequency entries do not.
TEST_F(MetricCatalogueTest, FailedFillKeepsWhatItStoredAndRunsAgain) {
  FakeSystem* failing = make_system();
  failing->throw_on_frequency = true;
  EXPECT_THROW(initialize_system_instance(failing), std::runtime_error);
  // The map is read directly because a lookup would start a new fill, and that fill would throw
  // again while `throw_on_frequency` is still true.
  EXPECT_EQ("Fake OS 1.0", sysinfo_cache[kMetricOs].string_value);
  EXPECT_FALSE(cached(kMetricProcessorfrequency));

  // The flag stayed unset, so the next lookup fills again.
  failing->throw_on_frequency = false;
  EXPECT_EQ("2.60 GHz", sysinfo_value_string(kMetricProcessorfrequency));
}

// Records every question the fill asks, including those it must never ask.
class RecordingSystem : public FakeSystem {
 public:
// Each override logs its name and then returns the `FakeSystem` answer, so the fill sees the same
// values as with `FakeSystem`. The indexed form appends the cluster index, as in
// "cluster_core_count1".
#define RECORD(type, name)                 \
  type name() override {                   \
    calls.push_back(#name);                \
    return FakeSystem::name();             \
  }
#define RECORD_INDEXED(type, name)                             \
  type name(int i) override {                                  \
    calls.push_back(std::string(#name) + std::to_string(i));   \
    return FakeSystem::name(i);                                \
  }
  // The list also covers questions that `FakeSystem` leaves to its base class, such as
  // `processor_topology` or `power_mode`, so that any call to one of them appears in `calls`.
  RECORD(std::string, platform)
  RECORD(std::string, compiler)
  RECORD(std::string, compiler_name)
  RECORD(std::string, os)
  RECORD(std::string, os_release_id)
  RECORD(std::string, kernel)
  RECORD(std::string, model)
  RECORD(std::string, model_id)
  RECORD(std::string, motherboard)
  RECORD(std::string, bios)
  RECORD(std::string, chassis_manufacturer)
  RECORD(uint64_t, chassis_type)
  RECORD(std::string, cpu_name)
  RECORD(std::string, cpu_brand)
  RECORD(std::string, cpu_id)
  RECORD(std::string, memory_type)
  RECORD(uint64_t, processor_count)
  RECORD(uint64_t, core_count)
  RECORD(uint64_t, thread_count)
  RECORD(uint64_t, cpu_frequency)
  RECORD(uint64_t, numa_node_count)
  RECORD(uint64_t, cpu_l1_inst_cache)
  RECORD(uint64_t, cpu_l1_data_cache)
  RECORD(uint64_t, cpu_l2_cache)
  RECORD(uint64_t, cpu_l3_cache)
  RECORD(uint64_t, cpu_l4_cache)
  RECORD(uint64_t, cpu_l1_inst_cache_count)
  RECORD(uint64_t, cpu_l1_data_cache_count)
  RECORD(uint64_t, cpu_l2_cache_count)
  RECORD(uint64_t, cpu_l3_cache_count)
  RECORD(uint64_t, cpu_l4_cache_count)
  RECORD(uint64_t, bus_frequency)
  RECORD(uint64_t, memory_size)
  RECORD(uint64_t, memory_transfer_rate)
  RECORD(uint64_t, memory_clock_frequency)
  RECORD(uint64_t, cluster_count)
  RECORD_INDEXED(uint64_t, cluster_core_count)
  RECORD_INDEXED(uint64_t, cluster_thread_count)
  RECORD_INDEXED(uint64_t, cluster_performance_level)
  RECORD_INDEXED(std::string, cluster_description)
  RECORD_INDEXED(uint64_t, cluster_minimum_frequency)
  RECORD_INDEXED(uint64_t, cluster_maximum_frequency)
  RECORD_INDEXED(uint64_t, cluster_l1i_cache)
  RECORD_INDEXED(uint64_t, cluster_l2_cache)
  RECORD(std::vector<std::string>, gpu_models)
  RECORD(uint64_t, gpu_core_count)
  RECORD(bool, is_engineering_sample)
  RECORD(std::string, processor_topology)
  RECORD(std::string, mac_address)
  RECORD(std::string, system_id)
  RECORD(uint64_t, memory_cas_latency)
  RECORD(uint64_t, power_mode)
#undef RECORD_INDEXED
#undef RECORD

  std::vector<std::string> calls;
};

// With two clusters and two GPUs, the exact sequence is compared. `cpu_frequency` appears twice
// because both the hertz and the MHz entries ask for it. The cluster frequencies are asked even
// though their zero answers are not stored.
TEST_F(MetricCatalogueTest, FillAsksEachQuestionOnceInItsOrder) {
  RecordingSystem* system = keep_alive(new RecordingSystem);
  system->clusters = 2;
  system->gpus = {"g1", "g2"};
  initialize_system_instance(system);
  const std::vector<std::string> expected = {
      "platform", "compiler", "compiler_name", "os", "os_release_id", "kernel", "model",
      "model_id", "motherboard", "bios", "chassis_manufacturer", "chassis_type", "cpu_name",
      "cpu_brand", "cpu_id", "memory_type", "processor_count", "core_count", "thread_count",
      "cpu_frequency", "cpu_frequency", "numa_node_count", "cpu_l1_inst_cache",
      "cpu_l1_data_cache", "cpu_l2_cache", "cpu_l3_cache", "cpu_l4_cache",
      "cpu_l1_inst_cache_count", "cpu_l1_data_cache_count", "cpu_l2_cache_count",
      "cpu_l3_cache_count", "cpu_l4_cache_count", "bus_frequency", "memory_size",
      "memory_transfer_rate", "memory_clock_frequency", "cluster_count",
      // Clusters from the last down to the first.
      "cluster_core_count1", "cluster_thread_count1", "cluster_performance_level1",
      "cluster_description1", "cluster_minimum_frequency1", "cluster_maximum_frequency1",
      "cluster_core_count0", "cluster_thread_count0", "cluster_performance_level0",
      "cluster_description0", "cluster_minimum_frequency0", "cluster_maximum_frequency0",
      "gpu_models", "gpu_core_count", "is_engineering_sample"};
  // Vector equality fails on any missing, extra or reordered question.
  EXPECT_EQ(expected, system->calls);

  // Later lookups read the cache only.
  system->calls.clear();
  EXPECT_EQ("cluster 1", sysinfo_value_string(kMetricCluster2Description));
  EXPECT_TRUE(system->calls.empty());
}

// Gives every question its own answer, so that an entry filled from the
// wrong question, under the wrong number or in the wrong unit shows. With
// `zeros` every number but the cluster count is 0 instead.
class DistinctSystem : public OSXSystem {
 public:
  // `zeros_` selects whether every numeric answer is 0 or a distinct serial value.
  explicit DistinctSystem(bool zeros) : zeros_(zeros) {}

// These macros route text answers through `text`, which is built from the question name and index,
// and numeric answers through `number`, which records what was answered.
#define TEXT(name) \
  std::string name() override { return text(#name, -1); }
#define NUMBER(name) \
  uint64_t name() override { return number(#name, -1); }
#define CLUSTER_TEXT(name) \
  std::string name(int i) override { return text(#name, i); }
#define CLUSTER_NUMBER(name) \
  uint64_t name(int i) override { return number(#name, i); }
  TEXT(platform)
  TEXT(compiler)
  TEXT(compiler_name)
  TEXT(os)
  TEXT(os_release_id)
  TEXT(kernel)
  TEXT(model)
  TEXT(model_id)
  TEXT(motherboard)
  TEXT(bios)
  TEXT(chassis_manufacturer)
  TEXT(cpu_name)
  TEXT(cpu_brand)
  TEXT(cpu_id)
  TEXT(memory_type)
  NUMBER(chassis_type)
  NUMBER(processor_count)
  NUMBER(core_count)
  NUMBER(thread_count)
  NUMBER(cpu_frequency)
  NUMBER(numa_node_count)
  NUMBER(cpu_l1_inst_cache)
  NUMBER(cpu_l1_data_cache)
  NUMBER(cpu_l2_cache)
  NUMBER(cpu_l3_cache)
  NUMBER(cpu_l4_cache)
  NUMBER(cpu_l1_inst_cache_count)
  NUMBER(cpu_l1_data_cache_count)
  NUMBER(cpu_l2_cache_count)
  NUMBER(cpu_l3_cache_count)
  NUMBER(cpu_l4_cache_count)
  NUMBER(bus_frequency)
  NUMBER(memory_size)
  NUMBER(memory_transfer_rate)
  NUMBER(memory_clock_frequency)
  NUMBER(gpu_core_count)
  CLUSTER_TEXT(cluster_description)
  CLUSTER_NUMBER(cluster_core_count)
  CLUSTER_NUMBER(cluster_thread_count)
  CLUSTER_NUMBER(cluster_performance_level)
  CLUSTER_NUMBER(cluster_minimum_frequency)
  CLUSTER_NUMBER(cluster_maximum_frequency)
#undef CLUSTER_NUMBER
#undef CLUSTER_TEXT
#undef NUMBER
#undef TEXT
  uint64_t cluster_count() override {
    answers_["cluster_count"] = kClusters;
    return kClusters;
  }
  // Four names with indexes 0 to 3, so each of the four GPU entries gets its own expected text.
  std::vector<std::string> gpu_models() override {
    return {text("gpu_models", 0), text("gpu_models", 1), text("gpu_models", 2),
            text("gpu_models", 3)};
  }
  bool is_engineering_sample() override {
    // The flag is true unless `zeros` is set, because every serial answer is non-zero.
    return number("is_engineering_sample", -1) != 0;
  }

  static constexpr uint64_t kClusters = 4;

  // Static, so the test can build the expected text without an instance: "cluster_description2
  // answer" for index 2, "os answer" for -1.
  static std::string text(const char* operation, int index) {
    return key(operation, index) + " answer";
  }
  // The number `operation` answered for cluster `index` (-1: none); absent
  // when it was never asked.
  std::optional<uint64_t> answer(const char* operation, int index) const {
    const auto it = answers_.find(key(operation, index));
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }

 private:
  // An index of -1 gives the bare name; otherwise the index is appended, as in
  // "cluster_core_count2".
  static std::string key(const char* operation, int index) {
    return index < 0 ? operation : operation + std::to_string(index);
  }
  // The serial is the count of distinct questions already answered plus one, so the third new
  // question gets 3 * 1000003 + 17 = 3000026. `try_emplace` keeps the first answer for a repeated
  // question. The two `cpu_frequency` calls therefore return the same value, which the hertz and
  // MHz entries both rely on.
  uint64_t number(const char* operation, int index) {
    const uint64_t serial = answers_.size() + 1;
    return answers_.try_emplace(key(operation, index), zeros_ ? 0 : serial * 1000003 + 17)
        .first->second;
  }

  bool zeros_;
  std::map<std::string, uint64_t> answers_;
};

// Each row ties a metric number to the question and index it must come from, how its value is
// derived, and whether a zero value is skipped. The table runs once with distinct answers and once
// with all zeros.
TEST_F(MetricCatalogueTest, FillTable) {
  enum Kind { kText, kNumber, kFlag };
  enum Condition { kAlways, kNonZero };
  // `divisor` scales the raw answer before it is stored; only the MHz entry uses a divisor other
  // than 1.
  struct Entry {
    int number;
    const char* operation;
    int index;  // the cluster or graphics processor; -1 for none
    Kind kind;
    SystemMetricUnitType unit;
    Condition condition;
    uint64_t divisor;
  };
  const Entry kEntries[] = {
      {1, "platform", -1, kText, kUnitNone, kAlways, 1},
      {2, "compiler", -1, kText, kUnitNone, kAlways, 1},
      {88, "compiler_name", -1, kText, kUnitNone, kAlways, 1},
      {3, "os", -1, kText, kUnitNone, kAlways, 1},
      {74, "os_release_id", -1, kText, kUnitNone, kAlways, 1},
      {90, "kernel", -1, kText, kUnitNone, kAlways, 1},
      {5, "model", -1, kText, kUnitNone, kAlways, 1},
      {4, "model_id", -1, kText, kUnitNone, kAlways, 1},
      {6, "motherboard", -1, kText, kUnitNone, kAlways, 1},
      {31, "bios", -1, kText, kUnitNone, kAlways, 1},
      {38, "chassis_manufacturer", -1, kText, kUnitNone, kAlways, 1},
      {39, "chassis_type", -1, kNumber, kUnitHex, kAlways, 1},
      {9, "cpu_name", -1, kText, kUnitNone, kAlways, 1},
      {8, "cpu_brand", -1, kText, kUnitNone, kAlways, 1},
      {7, "cpu_id", -1, kText, kUnitNone, kAlways, 1},
      {30, "memory_type", -1, kText, kUnitNone, kAlways, 1},
      {14, "processor_count", -1, kNumber, kUnitCount, kAlways, 1},
      {13, "core_count", -1, kNumber, kUnitCount, kAlways, 1},
      {12, "thread_count", -1, kNumber, kUnitCount, kAlways, 1},
      {15, "cpu_frequency", -1, kNumber, kUnitHertz, kAlways, 1},
      {89, "cpu_frequency", -1, kNumber, kUnitMegahertz, kAlways, 1000000},
      {92, "numa_node_count", -1, kNumber, kUnitCount, kNonZero, 1},
      {17, "cpu_l1_inst_cache", -1, kNumber, kUnitBytes, kAlways, 1},
      {19, "cpu_l1_data_cache", -1, kNumber, kUnitBytes, kAlways, 1},
      {21, "cpu_l2_cache", -1, kNumber, kUnitBytes, kAlways, 1},
      {23, "cpu_l3_cache", -1, kNumber, kUnitBytes, kAlways, 1},
      {25, "cpu_l4_cache", -1, kNumber, kUnitBytes, kAlways, 1},
      {18, "cpu_l1_inst_cache_count", -1, kNumber, kUnitCount, kAlways, 1},
      {20, "cpu_l1_data_cache_count", -1, kNumber, kUnitCount, kAlways, 1},
      {22, "cpu_l2_cache_count", -1, kNumber, kUnitCount, kAlways, 1},
      {24, "cpu_l3_cache_count", -1, kNumber, kUnitCount, kAlways, 1},
      {26, "cpu_l4_cache_count", -1, kNumber, kUnitCount, kAlways, 1},
      {27, "bus_frequency", -1, kNumber, kUnitHertz, kAlways, 1},
      {29, "memory_size", -1, kNumber, kUnitBytes, kAlways, 1},
      {87, "memory_transfer_rate", -1, kNumber, kUnitMegatransfers, kNonZero, 1},
      {75, "memory_clock_frequency", -1, kNumber, kUnitMegahertz, kNonZero, 1},
      {45, "cluster_count", -1, kNumber, kUnitCount, kAlways, 1},
      // Cluster k is index k - 1.
      {46, "cluster_description", 0, kText, kUnitNone, kAlways, 1},
      {48, "cluster_minimum_frequency", 0, kNumber, kUnitHertz, kNonZero, 1},
      {49, "cluster_maximum_frequency", 0, kNumber, kUnitHertz, kNonZero, 1},
      {47, "cluster_core_count", 0, kNumber, kUnitCount, kAlways, 1},
      {93, "cluster_thread_count", 0, kNumber, kUnitCount, kAlways, 1},
      {94, "cluster_performance_level", 0, kNumber, kUnitHex, kAlways, 1},
      {51, "cluster_description", 1, kText, kUnitNone, kAlways, 1},
      {53, "cluster_minimum_frequency", 1, kNumber, kUnitHertz, kNonZero, 1},
      {54, "cluster_maximum_frequency", 1, kNumber, kUnitHertz, kNonZero, 1},
      {52, "cluster_core_count", 1, kNumber, kUnitCount, kAlways, 1},
      {99, "cluster_thread_count", 1, kNumber, kUnitCount, kAlways, 1},
      {100, "cluster_performance_level", 1, kNumber, kUnitHex, kAlways, 1},
      {56, "cluster_description", 2, kText, kUnitNone, kAlways, 1},
      {58, "cluster_minimum_frequency", 2, kNumber, kUnitHertz, kNonZero, 1},
      {59, "cluster_maximum_frequency", 2, kNumber, kUnitHertz, kNonZero, 1},
      {57, "cluster_core_count", 2, kNumber, kUnitCount, kAlways, 1},
      {105, "cluster_thread_count", 2, kNumber, kUnitCount, kAlways, 1},
      {106, "cluster_performance_level", 2, kNumber, kUnitHex, kAlways, 1},
      {61, "cluster_description", 3, kText, kUnitNone, kAlways, 1},
      {63, "cluster_minimum_frequency", 3, kNumber, kUnitHertz, kNonZero, 1},
      {64, "cluster_maximum_frequency", 3, kNumber, kUnitHertz, kNonZero, 1},
      {62, "cluster_core_count", 3, kNumber, kUnitCount, kAlways, 1},
      {111, "cluster_thread_count", 3, kNumber, kUnitCount, kAlways, 1},
      {112, "cluster_performance_level", 3, kNumber, kUnitHex, kAlways, 1},
      {34, "gpu_models", 0, kText, kUnitNone, kAlways, 1},
      {35, "gpu_models", 1, kText, kUnitNone, kAlways, 1},
      {36, "gpu_models", 2, kText, kUnitNone, kAlways, 1},
      {37, "gpu_models", 3, kText, kUnitNone, kAlways, 1},
      {91, "gpu_core_count", -1, kNumber, kUnitCount, kNonZero, 1},
      {117, "is_engineering_sample", -1, kFlag, kUnitBoolean, kAlways, 1},
  };

  // In the zeros run, every entry marked `kNonZero` must be absent, while the entries marked
  // `kAlways` are still stored with 0.
  for (const bool zeros : {false, true}) {
    // Needed between runs because a refill would keep the non-zero entries from the first run.
    reset_sysinfo_cache_for_testing();
    DistinctSystem* system = keep_alive(new DistinctSystem(zeros));
    initialize_system_instance(system);
    std::set<int> numbers;
    for (const Entry& entry : kEntries) {
      SCOPED_TRACE(testing::Message() << (zeros ? "zeros, " : "") << entry.number << " "
                                      << entry.operation << " " << entry.index);
      numbers.insert(entry.number);
      const auto type = static_cast<SystemMetricType>(entry.number);
      // Text must match the exact answer for that question and index, which catches an entry
      // filled from the wrong cluster or GPU.
      if (entry.kind == kText) {
        ASSERT_TRUE(cached(type));
        EXPECT_EQ(0, sysinfo_cache[type].integer_value);
        EXPECT_EQ(DistinctSystem::text(entry.operation, entry.index),
                  sysinfo_cache[type].string_value);
        continue;
      }
      // No recorded answer means the fill never asked this question for this index, so the entry
      // cannot be correct.
      const std::optional<uint64_t> answer = system->answer(entry.operation, entry.index);
      ASSERT_TRUE(answer.has_value()) << "never asked";
      // For a flag, any non-zero answer becomes 1. Otherwise the answer is divided by `divisor`,
      // so an MHz answer of 5000032 is expected as 5.
      const long long value = entry.kind == kFlag
                                  ? (*answer != 0 ? 1 : 0)
                                  : static_cast<long long>(*answer / entry.divisor);
      if (entry.condition == kNonZero && value == 0) {
        EXPECT_FALSE(cached(type));
        continue;
      }
      ASSERT_TRUE(cached(type));
      EXPECT_EQ(value, sysinfo_cache[type].integer_value);
      // The text must be exactly what `sysinfo_format` produces for that value and unit, which
      // checks that the unit matches.
      EXPECT_EQ(sysinfo_format(value, entry.unit), sysinfo_cache[type].string_value);
    }
    // Nothing is stored beyond the table.
    for (const auto& [type, metric] : sysinfo_cache) {
      EXPECT_EQ(1u, numbers.count(type)) << "unexpected entry " << type;
    }
  }
}

// Runs without the fixture, so the archive is loaded and the cache reset here. The system from
// `system_factory` is only installed, and the first lookup below fills the cache from it.
TEST(MetricHostTest, FirstLookupFillsFromTheRealMachine) {
  testing_support::load_sample_archive();
  reset_sysinfo_cache_for_testing();
  set_system_instance(system_factory());
  EXPECT_FALSE(sysinfo_value_string(kMetricPlatform).empty());
  EXPECT_GT(sysinfo_value_integer(kMetricThreads), 0);
  EXPECT_GT(sysinfo_value_integer(kMetricMemorySize), 0);
  // The stored brand must equal what the installed object reports when asked again.
  EXPECT_EQ(sysinfo_value_string(kMetricProcessorbrand), system_instance()->cpu_brand());
  // The cluster count is an unconditional entry, so it is stored on any machine.
  EXPECT_TRUE(cached(kMetricClusterCount));
}

}  // namespace
