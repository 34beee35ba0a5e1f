/*
 * Checks the system-information layer: the defaults and text formatting of BaseSystem, and the
 * answers OSXSystem draws from fake sysctl values, a fake device registry, a fake CPU,
 * process-info overrides and the live host. SystemTest wraps every case: it loads the sample
 * archive, snapshots open registry objects, live CF values and main-port send rights, and fails
 * the case if any count has changed by teardown. It also forces info-level logging without
 * timestamps, so captured warnings compare byte for byte. Cases that build the process-wide
 * instance or read firmware tables run in a child process, because that state outlives the case.
 * OSXSystem reads its fakes when each method is called, so cases may change fake values after
 * construction.
 */
#include "base/gadget/osx_system.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/gadget/base_system.h"
#include "base/gadget/darwin_system.h"
#include "base/gadget/smbios.h"
#include "base/gadget/testing.h"
#include "base/gadget/sysinfo_format.h"
#include "base/logging.h"
#include "base/string_table.h"
#include "platform/cf_values.h"
#include "platform/mach.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/sysctl.h"
#include "support/build_paths.h"
#include "support/fake_cpu.h"
#include "support/fake_registry.h"
#include "support/fake_sysctl.h"
#include "support/fixture_archive.h"
#include "support/sample_archive.h"

namespace {

using platform::ScopedFakeSysctl;
using testing_support::FakeRegistry;
using testing_support::SmbiosBuilder;
using testing_support::text_bytes;
using testing_support::u32_bytes;
using testing_support::u64_bytes;
using testing_support::u8_bytes;

// Looks a localized word up by key, with every extra argument empty. Expectations built from it
// follow the string table instead of fixed English words.
std::string word(const char* key) {
  return StringTable::instance().get_string(key, "", "", "", "");
}

// The smallest concrete system: BaseSystem's defaults throughout.
class MinimalSystem : public BaseSystem {
 public:
  // The only override. Every other answer comes from BaseSystem, which DefaultsMeanNotReported
  // relies on.
  bool is_64bit_system() override { return true; }
};

// Answers the cluster and count questions from fields.
class ClusterSystem : public MinimalSystem {
 public:
  // The three cluster answers return the public fields below, so each case can set them before
  // calling cluster_description().
  uint64_t cluster_count() override { return clusters; }
  uint64_t cluster_core_count(int) override { return cores; }
  uint64_t cluster_maximum_frequency(int) override { return frequency; }
  // Fixed counts of 2 processors, 1 core and 1 thread, which TopologyUsesTheOverriddenCounts
  // expects to see formatted.
  uint64_t processor_count() override { return 2; }
  uint64_t core_count() override { return 1; }
  uint64_t thread_count() override { return 1; }

  // One cluster by default, so index 0 is in range unless a case sets this to 0.
  uint64_t clusters = 1;
  uint64_t cores = 0;
  uint64_t frequency = 0;
};

// Counts a machine's processors the same way on every run.
ScopedFakeSysctl::Table counts() {
  // The arguments are threads, cores and packages: ProcessorAnswersComeFromTheProbe reads 8
  // threads, 4 cores and 1 processor back from this table.
  return testing_support::machine_counts(8, 4, 1);
}

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded before the snapshots below, so anything the archive itself opens is part of the
    // baseline rather than counted as a leak.
    testing_support::load_sample_archive();
    open_objects_ = platform::registry_open_objects();
    live_values_ = platform::cf_live_values();
    rights_ = main_port_rights();
    saved_min_level_ = logging::min_log_level;
    saved_timestamp_ = logging::log_timestamp;
    // Info level lets mac_address() warnings reach stderr. With timestamps off, each log line has
    // exactly the text warning() builds.
    logging::min_log_level = logging::kLogInfo;
    logging::log_timestamp = false;
  }
  void TearDown() override {
    // Logging is restored before the leak checks, so a failing check does not leave the changed
    // settings for later cases.
    logging::min_log_level = saved_min_level_;
    logging::log_timestamp = saved_timestamp_;
    EXPECT_EQ(open_objects_, platform::registry_open_objects())
        << "registry handles leaked";
    EXPECT_EQ(live_values_, platform::cf_live_values()) << "values leaked";
    EXPECT_EQ(rights_, main_port_rights()) << "main port rights leaked";
  }

  // Reports how many send rights to the main port other code holds, or -1 when the port cannot be
  // obtained. Both snapshots then read -1 on such a host and still compare equal.
  static int main_port_rights() {
    platform::mach_port_t port = 0;
    if (platform::IOMasterPort(platform::MACH_PORT_NULL, &port) !=
        platform::KERN_SUCCESS) {
      return -1;
    }
    // The call above added one right of its own, which is subtracted here and released on the next
    // line. Without that, every snapshot would be one too high, and the right would stay held.
    const int rights = platform::mach_port_send_rights(port) - 1;
    platform::mach_port_deallocate(platform::mach_task_self(), port);
    return rights;
  }

  // Baselines taken in SetUp and compared in TearDown.
  int open_objects_ = 0;
  long live_values_ = 0;
  int rights_ = 0;
  int saved_min_level_ = 0;
  bool saved_timestamp_ = true;
};

// Runs `body` in a child process, for what fetch_smbios() keeps for the
// rest of the process.
void expect_in_child(void (*body)()) {
  // The threadsafe style runs the child as a fresh run of the test binary, so it starts without
  // any process-wide system or firmware state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits 1 when any expectation inside body failed, and 0 otherwise. The empty pattern
  // accepts whatever the child writes to stderr.
  EXPECT_EXIT(
      {
        // Failure messages go to the captured stream, so they are shown.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SystemTest, FixedTexts) {
  MinimalSystem system;
  EXPECT_EQ("Clang 16.0.0 ", system.compiler());
  // The size pins the trailing space, which the text comparison alone makes easy to overlook.
  EXPECT_EQ(13u, system.compiler().size());
  EXPECT_EQ("Clang", system.compiler_name());
  EXPECT_EQ("macOS x86 (64-bit)", system.platform());
  EXPECT_EQ("macOS", BaseSystem::platform_os());
  EXPECT_EQ("x86 (64-bit)", BaseSystem::platform_architecture());
  EXPECT_TRUE(system.is_64bit_system());
}

// An answer the platform does not supply is empty text, zero, -1 (levels, cycles and states) or
// false. Setters report 0, and there is one cluster.
TEST_F(SystemTest, DefaultsMeanNotReported) {
  MinimalSystem s;
  for (const std::string& text :
       {s.os(), s.os_release_id(), s.kernel(), s.model(), s.model_id(),
        s.motherboard(), s.memory_type(), s.mac_address(),
        s.battery_technology()}) {
    EXPECT_EQ("", text);
  }
  const uint64_t zeros[] = {s.cluster_performance_level(0),
                            s.cluster_core_count(0),
                            s.cluster_thread_count(0),
                            s.cluster_l1i_cache(0),
                            s.cluster_l1d_cache(0),
                            s.cluster_l2_cache(0),
                            s.cluster_l3_cache(0),
                            s.cluster_minimum_frequency(0),
                            s.cluster_maximum_frequency(0),
                            s.numa_node_count(),
                            s.cpu_current_frequency(0),
                            s.bus_frequency(),
                            s.memory_size(),
                            s.memory_clock_frequency(),
                            s.memory_transfer_rate(),
                            s.memory_number_of_channels(),
                            s.memory_cas_latency(),
                            s.memory_ras_to_cas_delay(),
                            s.memory_ras_precharge(),
                            s.memory_cycle_time(),
                            s.memory_bank_cycle_time(),
                            s.memory_command_rate(),
                            s.gpu_core_count(),
                            s.power_mode(),
                            s.battery_current(),
                            s.battery_health(),
                            s.battery_state(),
                            s.battery_temperature(),
                            s.battery_voltage()};
  // The index in the message names which accessor in the list above returned non-zero.
  for (size_t i = 0; i < std::size(zeros); ++i)
    EXPECT_EQ(0u, zeros[i]) << "index " << i;
  EXPECT_EQ(1u, s.cluster_count());
  EXPECT_TRUE(s.gpu_models().empty());
  EXPECT_EQ(-1, s.thermal_state());
  EXPECT_EQ(-1, s.battery_level());
  EXPECT_EQ(-1, s.battery_cycle());
  EXPECT_EQ(-1, s.brightness_level());
  EXPECT_FALSE(s.is_unplugged());
  EXPECT_FALSE(s.battery_present());
  EXPECT_EQ(0, s.set_brightness_level(50));
  EXPECT_EQ(0, s.keep_system_awake(true));
  EXPECT_FALSE(s.is_engineering_sample());
}

TEST_F(SystemTest, ProcessorAnswersComeFromTheProbe) {
  ScopedFakeSysctl sysctl(counts());
  MinimalSystem s;
  const Processor& p = s.processor();
  EXPECT_EQ(p.name_, s.cpu_name());
  EXPECT_EQ(p.brand_, s.cpu_brand());
  EXPECT_EQ(p.cpu_id_, s.cpu_id());
  EXPECT_EQ(8u, s.thread_count());
  EXPECT_EQ(4u, s.core_count());
  EXPECT_EQ(1u, s.processor_count());
  EXPECT_EQ(p.frequency_, s.cpu_frequency());
  EXPECT_EQ(p.l1i_size_, s.cpu_l1_inst_cache());
  EXPECT_EQ(p.l1d_size_, s.cpu_l1_data_cache());
  EXPECT_EQ(p.l2_size_, s.cpu_l2_cache());
  EXPECT_EQ(p.l3_size_, s.cpu_l3_cache());
  EXPECT_EQ(p.l4_size_, s.cpu_l4_cache());
  EXPECT_EQ(p.l1i_cache_count(), s.cpu_l1_inst_cache_count());
  EXPECT_EQ(p.l1d_cache_count(), s.cpu_l1_data_cache_count());
  EXPECT_EQ(p.l2_cache_count(), s.cpu_l2_cache_count());
  EXPECT_EQ(p.l3_cache_count(), s.cpu_l3_cache_count());
  EXPECT_EQ(p.l4_cache_count(), s.cpu_l4_cache_count());
}

// Every count the probe could divide by reads zero here. Cache counts must still be at least 1,
// and the topology and cluster texts must not be empty.
TEST_F(SystemTest, ZeroCountsNeverDivideByZero) {
  // Every count reads 0: no packages, no threads, no cores.
  ScopedFakeSysctl sysctl(testing_support::machine_counts(0, 0, 0));
  // Set on its own, because machine_counts() does not include this key.
  sysctl.set_u32("machdep.cpu.logical_per_package", 0);
  MinimalSystem s;
  const uint64_t counts[] = {
      s.cpu_l1_inst_cache_count(), s.cpu_l1_data_cache_count(),
      s.cpu_l2_cache_count(), s.cpu_l3_cache_count(), s.cpu_l4_cache_count()};
  for (uint64_t count : counts)
    EXPECT_GE(count, 1u);
  EXPECT_FALSE(s.processor_topology().empty());
  EXPECT_FALSE(s.cluster_description(0).empty());
}

// The rules the cases pin down: the word is singular only for exactly one core, and zero takes the
// plural. " @ " and the formatted frequency follow only when the frequency is non-zero. An index
// below 0 or at or beyond cluster_count() gives empty text, and with 0 clusters even index 0 does.
TEST_F(SystemTest, ClusterDescription) {
  const std::string core = word("sysinfo_core");
  const std::string cores = word("sysinfo_cores");
  // Guards the expectations below: with a missing or non-distinct word, the singular and plural
  // cases could pass by accident.
  ASSERT_FALSE(core.empty());
  ASSERT_NE(core, cores);
  struct Case {
    uint64_t clusters;
    uint64_t cores;
    uint64_t frequency;
    int index;
    std::string expected;
  };
  const Case kCases[] = {
      {1, 8, 0, 0, "8 " + cores},
      {1, 1, 0, 0, "1 " + core},
      {1, 0, 0, 0, "0 " + cores},
      {2, 4, 3200000000ull, 1,
       "4 " + cores + " @ " + sysinfo_format(3200000000ll, kUnitHertz)},
      {1, 8, 0, 1, ""},
      {2, 8, 0, 2, ""},
      {2, 8, 0, -1, ""},
      {0, 8, 0, 0, ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    // A fresh object per case, so no field carries over from an earlier case.
    ClusterSystem system;
    system.clusters = c.clusters;
    system.cores = c.cores;
    system.frequency = c.frequency;
    EXPECT_EQ(c.expected, system.cluster_description(c.index)) << "case " << i;
  }
  // The frequency text is that of the formatter, here "3.20 GHz"-like.
  EXPECT_NE(std::string::npos, kCases[3].expected.find(" @ 3.2"));
}

TEST_F(SystemTest, TopologyUsesTheOverriddenCounts) {
  ClusterSystem system;
  // ClusterSystem reports 2 processors, 1 core and 1 thread. With one thread per core, the text
  // names only processors and cores, as the next expectation spells out.
  EXPECT_EQ(sysinfo_format_topology(2, 1, 1), system.processor_topology());
  EXPECT_EQ("2 " + word("sysinfo_processors") + ", 1 " + word("sysinfo_core"),
            system.processor_topology());
}

TEST_F(SystemTest, SystemIdFollowsTheAddress) {
  class AddressSystem : public MinimalSystem {
   public:
    std::string mac_address() override { return address; }
    std::string address;
  };
  // An empty address gives an empty id. Otherwise the id is 40 lowercase hex digits, stable across
  // calls and different for a different address.
  AddressSystem system;
  EXPECT_EQ("", system.system_id());
  system.address = "001B638445E6";
  const std::string id = system.system_id();
  ASSERT_EQ(40u, id.size());
  EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef"));
  EXPECT_EQ(id, system.system_id());
  system.address = "001B638445E7";
  EXPECT_NE(id, system.system_id());

  // SHA-1 of the salt followed by the address, worked out apart from the
  // code under test:
  //   printf '%s' 5b1e0c7a93d24f68a0e7c3b19d54f2a6001B638445E6 | sha1sum
  system.address = "001B638445E6";
  EXPECT_EQ("2ec177de7cc3ca69b51cde5226035433024ca0de", system.system_id());
}

// A creation that throws is not kept: the second call throws again instead of returning a stored
// null. Once a real database is in place, the next call builds the object, and later calls return
// that same object.
TEST_F(SystemTest, FailedCreationIsTriedAgain) {
  // The processor probe looks its brand up in the device database; a
  // database that is not one makes that lookup, and so the creation, throw.
  expect_in_child([] {
    testing_support::load_fixture_archive(
        {{"gadget/gadget.db", std::string(4096, '\x5a')}});
    // Drops the database handle already opened, so the next lookup reads the archive just loaded.
    gadget::reset_database_for_testing();
    EXPECT_THROW(system_instance(), std::runtime_error);
    EXPECT_THROW(system_instance(), std::runtime_error);

    const std::string source = testing_support::source_dir();
    // A working database built from the schema and seed SQL in the source tree.
    testing_support::load_fixture_archive(
        {{"gadget/gadget.db",
          testing_support::make_database(
              testing_support::read_file(source + "/resources/gadget/schema.sql") +
              testing_support::read_file(source + "/resources/gadget/seed.sql"))}});
    gadget::reset_database_for_testing();
    OSXSystem* system = system_instance();
    ASSERT_NE(nullptr, system);
    EXPECT_EQ(system, system_instance());
  });
}

// system_factory() returns a new object on each call and does not touch the process-wide instance,
// which only set_system_instance() replaces.
TEST_F(SystemTest, ProcessWideObject) {
  OSXSystem* first = system_instance();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, system_instance());

  OSXSystem* a = system_factory();
  OSXSystem* b = system_factory();
  EXPECT_NE(a, b);
  EXPECT_NE(first, a);
  EXPECT_EQ(first, system_instance());

  set_system_instance(a);
  EXPECT_EQ(a, system_instance());
  // Restored before a is deleted, so the process-wide instance never points at a freed object.
  set_system_instance(first);
  EXPECT_EQ(first, system_instance());
  delete a;
  delete b;
}

// Without a firmware service there is no table: the bios and chassis texts are empty, the chassis
// type reads 2, and the motherboard falls back to the model identifier.
TEST_F(SystemTest, FirmwareAnswersWithoutATable) {
  expect_in_child([] {
    ScopedFakeSysctl sysctl(counts());
    sysctl.set_text("hw.model", "Mac14,2");
    FakeRegistry registry;  // No firmware service.
    OSXSystem system;
    EXPECT_EQ("", system.bios());
    EXPECT_EQ("", system.chassis_manufacturer());
    EXPECT_EQ(2u, system.chassis_type());
    EXPECT_EQ("Mac14,2", system.motherboard());
    EXPECT_EQ(system.model_id(), system.motherboard());
  });
}

TEST_F(SystemTest, FirmwareAnswersFromTheTable) {
  expect_in_child([] {
    ScopedFakeSysctl sysctl(counts());
    FakeRegistry registry;
    // Each add() takes a structure type, its formatted bytes and its strings; a byte of 1, 2 or 3
    // picks that string. The bios is vendor and version joined by a space, and the motherboard is
    // manufacturer, product and version joined by spaces.
    registry.add_smbios(SmbiosBuilder()
                            .add(0, {1, 2, 0, 0, 0}, {"Acme", "1.2.3"})
                            .add(2, {1, 2, 3}, {"Board Co", "X99", "rev A"})
                            .add(3, {1, 0x8A}, {"Case Co"})
                            .bytes());
    OSXSystem system;
    EXPECT_EQ("Acme 1.2.3", system.bios());
    EXPECT_EQ("Case Co", system.chassis_manufacturer());
    // The type byte 0x8A gives 10, so only its low seven bits are kept: 0x8A & 0x7F = 0x0A.
    EXPECT_EQ(10u, system.chassis_type());
    EXPECT_EQ("Board Co X99 rev A", system.motherboard());
  });
}

TEST_F(SystemTest, FirmwareAnswersFromATableOfEmptyTexts) {
  expect_in_child([] {
    ScopedFakeSysctl sysctl(counts());
    FakeRegistry registry;
    // String bytes of 0 pick no string, yet the parts are still joined: the bios is two empty
    // parts with one space, and the motherboard three with two. With a table but no type-3
    // structure, the chassis type is 0, not the 2 reported when there is no table at all.
    registry.add_smbios(
        SmbiosBuilder().add(0, {0, 0}).add(2, {0, 0, 0}).bytes());
    OSXSystem system;
    EXPECT_EQ(" ", system.bios());
    EXPECT_EQ("  ", system.motherboard());
    EXPECT_EQ(0u, system.chassis_type());
  });
}

TEST_F(SystemTest, ModelFallsBackToTheIdentifier) {
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  // Without hw.model both texts are empty. An identifier the database does not know is returned as
  // the model.
  EXPECT_EQ("", system.model_id());
  EXPECT_EQ("", system.model());
  sysctl.set_text("hw.model", "NoSuchMac9,9");
  EXPECT_EQ("NoSuchMac9,9", system.model_id());
  EXPECT_EQ("NoSuchMac9,9", system.model());
}

// A database name is used only when both the model identifier and the processor brand match a row.
// Changing either one makes model() fall back to the identifier.
TEST_F(SystemTest, ModelNameFromTheDatabase) {
  // The sample database has a "MacBookPro15,1" row for this processor only.
  const std::string brand = "Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz";
  struct Case {
    const char* model_id;
    std::string brand;
    std::string expected;
  };
  const Case kCases[] = {
      {"MacBookPro15,1", brand, "MacBook Pro (15-inch, 2018)"},
      {"MacBookPro15,1", "Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz",
       "MacBookPro15,1"},
      {"MacBookPro15,9", brand, "MacBookPro15,9"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    // A fixed vendor leaf and signature leaf, so the processor probe succeeds; only the brand
    // differs between cases.
    testing_support::ScopedFakeCpu cpu(
        {{{0, 0}, testing_support::vendor_leaf(0xD, "GenuineIntel")},
         {{1, 0}, {0x000906EA, 0, 0, 0}}});
    testing_support::set_brand(cpu, c.brand);
    ScopedFakeSysctl sysctl(counts());
    sysctl.set_text("hw.model", c.model_id);
    OSXSystem system;
    // Stops the case if the fake brand did not reach the probe, since the model check below would
    // then fail for the wrong reason.
    ASSERT_EQ(c.brand, system.cpu_brand());
    EXPECT_EQ(c.expected, system.model());
  }
}

// Without hw.nperflevels, the single cluster mirrors the whole machine: 4 cores, 8 threads and the
// machine's caches at index 0, level 1 there, and 0 for any other index.
TEST_F(SystemTest, ClustersWithoutPerformanceLevels) {
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  EXPECT_EQ(1u, system.cluster_count());
  EXPECT_EQ(system.core_count(), system.cluster_core_count(0));
  EXPECT_EQ(4u, system.cluster_core_count(0));
  EXPECT_EQ(8u, system.cluster_thread_count(0));
  EXPECT_EQ(system.cpu_l1_inst_cache(), system.cluster_l1i_cache(0));
  EXPECT_EQ(system.cpu_l1_data_cache(), system.cluster_l1d_cache(0));
  EXPECT_EQ(system.cpu_l2_cache(), system.cluster_l2_cache(0));
  EXPECT_EQ(system.cpu_l3_cache(), system.cluster_l3_cache(0));
  for (int index : {1, 2, -1}) {
    EXPECT_EQ(0u, system.cluster_core_count(index)) << index;
    EXPECT_EQ(0u, system.cluster_thread_count(index)) << index;
    EXPECT_EQ(0u, system.cluster_l2_cache(index)) << index;
  }
  EXPECT_EQ(1u, system.cluster_performance_level(0));
  EXPECT_EQ(0u, system.cluster_performance_level(1));
  EXPECT_EQ("4 " + word("sysinfo_cores"), system.cluster_description(0));
}

TEST_F(SystemTest, ClustersFromPerformanceLevels) {
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  // Set after construction, which still works because each cluster answer reads sysctl when
  // called.
  sysctl.set_u32("hw.nperflevels", 2);
  sysctl.set_u32("hw.perflevel0.physicalcpu", 6);
  sysctl.set_u32("hw.perflevel0.logicalcpu", 12);
  // 12u << 20 is 12582912 bytes, which cluster_l2_cache(0) must return unchanged.
  sysctl.set_u64("hw.perflevel0.l2cachesize", 12u << 20);
  sysctl.set_u32("hw.perflevel1.physicalcpu", 2);
  // A one-byte value that must be widened to 2.
  sysctl.set("hw.perflevel1.logicalcpu", u8_bytes(2));
  sysctl.set_u64("hw.perflevel1.l1icachesize", 131072);
  // A name that only a negative index would build: never read.
  sysctl.set_u32("hw.perflevel-1.physicalcpu", 99);

  EXPECT_EQ(2u, system.cluster_count());
  // Levels count down from the number of levels: with 2 levels, cluster 0 is level 2 and cluster 1
  // is level 1. Indices outside 0 and 1 give 0.
  EXPECT_EQ(2u, system.cluster_performance_level(0));
  EXPECT_EQ(1u, system.cluster_performance_level(1));
  EXPECT_EQ(0u, system.cluster_performance_level(2));
  EXPECT_EQ(0u, system.cluster_performance_level(-1));
  EXPECT_EQ(6u, system.cluster_core_count(0));
  EXPECT_EQ(12u, system.cluster_thread_count(0));
  EXPECT_EQ(12u << 20, system.cluster_l2_cache(0));
  EXPECT_EQ(system.cpu_l1_inst_cache(),
            system.cluster_l1i_cache(0));  // missing: whole machine
  EXPECT_EQ(2u, system.cluster_core_count(1));
  EXPECT_EQ(2u, system.cluster_thread_count(1));
  EXPECT_EQ(131072u, system.cluster_l1i_cache(1));
  EXPECT_EQ(0u, system.cluster_l3_cache(1));  // missing: 0
  EXPECT_EQ("2 " + word("sysinfo_cores"), system.cluster_description(1));
  EXPECT_EQ("", system.cluster_description(2));
}

TEST_F(SystemTest, SysctlValues) {
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  // Missing keys read as 0. The same object then sees values set later.
  EXPECT_EQ(0u, system.bus_frequency());
  EXPECT_EQ(0u, system.memory_size());
  sysctl.set_u64("hw.busfrequency", 100000000);
  sysctl.set_u64("hw.memsize", 34359738368ull);
  EXPECT_EQ(100000000u, system.bus_frequency());
  EXPECT_EQ(34359738368ull, system.memory_size());
  // A 4-byte value is zero-extended.
  sysctl.set("hw.memsize", u32_bytes(0xFFFFFFFFu));
  EXPECT_EQ(0xFFFFFFFFull, system.memory_size());
}

TEST_F(SystemTest, DarwinHelpers) {
  // An empty table, so only the keys set below exist.
  ScopedFakeSysctl sysctl;
  sysctl.set_u32("a.four", 7);
  sysctl.set_text("a.text", "hello");
  unsigned long long value = 55;
  // A failed read returns false and leaves the variable at 55.
  EXPECT_FALSE(sysctlbynameuint64("a.missing", &value));
  EXPECT_EQ(55u, value);
  EXPECT_TRUE(sysctlbynameuint64("a.four", &value));
  EXPECT_EQ(7u, value);
  EXPECT_EQ(7u, sysctlbynameuint64("a.four"));
  EXPECT_EQ(0u, sysctlbynameuint64("a.missing"));
  EXPECT_EQ("hello", sysctlbynamestring("a.text"));
  EXPECT_EQ("", sysctlbynamestring("a.missing"));
  // The fallback is used only when the key is missing, not merely because the stored value differs
  // from it.
  EXPECT_EQ(7u, sysctl_default("a.four", 3));
  EXPECT_EQ(3u, sysctl_default("a.missing", 3));
}

TEST_F(SystemTest, DarwinIntegerReadWidensInPlace) {
  // The value is read into the caller's variable: 1, 2 and 4 bytes are
  // zero-extended; any other length keeps the bytes the call did not write.
  struct Case {
    const char* name;
    std::string bytes;
    unsigned long long expected;
  };
  const unsigned long long kStart = 0xAAAAAAAAAAAAAAAAull;
  const Case kCases[] = {
      {"one byte", u8_bytes(0x7F), 0x7F},
      {"two bytes", std::string("\x34\x12", 2), 0x1234},
      {"four bytes", u32_bytes(0xFFFFFFFEu), 0xFFFFFFFEull},
      {"eight bytes", u64_bytes(0x0102030405060708ull), 0x0102030405060708ull},
      {"three bytes", std::string("\x01\x02\x03", 3), 0xAAAAAAAAAA030201ull},
      {"no bytes", std::string(), kStart},
  };
  ScopedFakeSysctl sysctl;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    sysctl.set("a.value", c.bytes);
    unsigned long long value = kStart;
    EXPECT_TRUE(sysctlbynameuint64("a.value", &value));
    EXPECT_EQ(c.expected, value);
  }
  // Too long for the variable: the read fails and leaves it alone.
  sysctl.set("a.value", std::string(9, '\x01'));
  unsigned long long value = kStart;
  EXPECT_FALSE(sysctlbynameuint64("a.value", &value));
  EXPECT_EQ(kStart, value);
}

// Only a stored value equal to 1 reports translation. A one-byte 1 is widened and counts, while
// the 64-bit 0x100000001 is not 1 as a whole.
TEST_F(SystemTest, TranslatedProcess) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    bool expected;
  };
  const Case kCases[] = {
      {"missing", std::nullopt, false},
      {"zero", u32_bytes(0), false},
      {"one", u32_bytes(1), true},
      {"one in a byte", u8_bytes(1), true},
      {"two", u32_bytes(2), false},
      {"one in the low half of 64 bits", u64_bytes(0x100000001ull), false},
  };
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  for (const Case& c : kCases) {
    if (c.bytes) {
      sysctl.set("sysctl.proc_translated", *c.bytes);
    } else {
      sysctl.remove("sysctl.proc_translated");
    }
    EXPECT_EQ(c.expected, system.is_aarch64_system()) << c.name;
  }
}

// True when the flag reads 1, or when the release type contains "internal" in any letter case. A
// blank splitting the word, or "User" with a zero flag, gives false.
TEST_F(SystemTest, EngineeringSample) {
  struct Case {
    std::optional<std::string> flag;
    std::optional<std::string> release_type;
    bool expected;
  };
  const Case kCases[] = {
      {std::nullopt, std::nullopt, false},
      {u32_bytes(0), std::nullopt, false},
      {u32_bytes(1), std::nullopt, true},
      {u32_bytes(1), text_bytes("User"), true},
      {u32_bytes(0), text_bytes("Internal"), true},
      {u32_bytes(0), text_bytes("AppleiNTERNAL build"), true},
      {std::nullopt, text_bytes("internal"), true},
      {u32_bytes(0), text_bytes("User"), false},
      {u32_bytes(0), text_bytes("Inter nal"), false},
  };
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    // Both keys are cleared first, so values from an earlier case never carry into the next.
    sysctl.remove("hw.engineering_sample");
    sysctl.remove("kern.osreleasetype");
    if (c.flag)
      sysctl.set("hw.engineering_sample", *c.flag);
    if (c.release_type)
      sysctl.set("kern.osreleasetype", *c.release_type);
    EXPECT_EQ(c.expected, system.is_engineering_sample()) << "case " << i;
  }
}

// The registry data holds NUL-separated lists, and only each list's first entry is used. The
// DarwinSystem text is the first speed, followed by a space and the first type whenever type data
// exists, even if empty. The OSXSystem text is the type alone. The transfer rate is the number at
// the very start of the first speed, so a leading blank or no digits gives 0, and the clock is
// half the rate.
TEST_F(SystemTest, MemoryTypeAndSpeed) {
  using std::nullopt;
  using std::optional;
  using std::string;
  struct Case {
    const char* name;
    bool entry;
    optional<string> types;
    optional<string> speeds;
    string darwin_type;
    string osx_type;
    uint64_t transfer_rate;
  };
  // Explicit lengths keep the embedded NUL bytes that a plain literal would stop at.
  const string ddr4(string("DDR4\0DDR4\0", 10));
  const string speed(string("2667 MHz\0002667 MHz\0", 18));
  const Case kCases[] = {
      {"both", true, ddr4, speed, "2667 MHz DDR4", "DDR4", 2667},
      {"types only", true, ddr4, nullopt, " DDR4", "DDR4", 0},
      {"speeds only", true, nullopt, speed, "2667 MHz", "", 2667},
      {"neither", true, nullopt, nullopt, "", "", 0},
      {"no entry", false, nullopt, nullopt, "", "", 0},
      {"empty data", true, string(), string(), " ", "", 0},
      {"speed after a blank", true, nullopt, string(" 2667 MHz"), " 2667 MHz",
       "", 0},
      {"no NUL in the data", true, string("LPDDR5"), string("6400"),
       "6400 LPDDR5", "LPDDR5", 6400},
      {"NUL first", true, string("\0DDR4", 5),
       string("\0"
              "2667",
              5),
       " ", "", 0},
      {"no digits", true, nullopt, string("fast"), "fast", "", 0},
  };
  ScopedFakeSysctl sysctl(counts());
  OSXSystem osx;
  // Through this reference, the qualified call reaches DarwinSystem's own memory_type(), while the
  // unqualified call dispatches to OSXSystem's override.
  DarwinSystem& darwin = osx;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeRegistry registry;
    if (c.entry)
      registry.add_memory(c.types, c.speeds);
    EXPECT_EQ(c.darwin_type, darwin.DarwinSystem::memory_type());
    EXPECT_EQ(c.osx_type, darwin.memory_type());
    EXPECT_EQ(c.transfer_rate, osx.memory_transfer_rate());
    // For 2667 the clock is 1333: integer halving drops the remainder.
    EXPECT_EQ(c.transfer_rate / 2, osx.memory_clock_frequency());
  }
  {
    FakeRegistry registry;
    registry.add_memory(ddr4, speed);
    // When the main port cannot be had, every memory answer is empty or 0 even though an entry
    // exists.
    registry.registry().master_port_error = platform::kIOReturnError;
    EXPECT_EQ("", darwin.DarwinSystem::memory_type());
    EXPECT_EQ("", osx.memory_type());
    EXPECT_EQ(0u, osx.memory_transfer_rate());
  }
}

TEST_F(SystemTest, MemoryClockIsHalfTheTransferRate) {
  class RateSystem : public OSXSystem {
   public:
    uint64_t memory_transfer_rate() override { return rate; }
    uint64_t rate = 0;
  };
  ScopedFakeSysctl sysctl(counts());
  RateSystem system;
  // Halving holds across the range, including 0, 1 and the largest value, where it must not
  // overflow.
  for (uint64_t rate : {0ull, 1ull, 2667ull, 3200ull, 0xFFFFFFFFFFFFFFFFull}) {
    system.rate = rate;
    EXPECT_EQ(rate >> 1, system.memory_clock_frequency()) << rate;
  }
  EXPECT_EQ(1333u, [&] {
    system.rate = 2667;
    return system.memory_clock_frequency();
  }());
}

// A PCI device counts when the top byte of its three-byte class code is 0x03. 0x030000 and
// 0x030200 qualify, while 0x000300 and 0x040300 do not. Duplicate models are kept in order.
// Devices with no model, with failing properties, with a short class code or with none at all are
// left out.
TEST_F(SystemTest, GraphicsModelsAreThePciDisplayControllers) {
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  {
    FakeRegistry registry;
    registry.add_pci_device(0x030000, "Radeon Pro 5500M");     // VGA
    registry.add_pci_device(0x020000, "Ethernet Controller");  // network
    registry.add_pci_device(0x038000, std::nullopt);        // display, no model
    registry.add_pci_device(0x030200, "Radeon Pro 5500M");  // 3D, a duplicate
    registry.add_pci_device(0x040300, "Audio Device");      // multimedia
    registry.add_pci_device(0x000300, "Not A GPU");  // 0x03 in the wrong byte
    const int failing = registry.add_pci_device(0x030000, "Hidden");
    registry.node(failing).properties_error = platform::kIOReturnError;
    const int short_code = registry.registry().add("IOPCIDevice");
    // Only two bytes, so no full class code is present, even though a 0x03 byte is.
    registry.node(short_code)
        .set_data("class-code", std::string("\x00\x03", 2));
    registry.node(short_code).set_data("model", "Short");
    const int no_code = registry.registry().add("IOPCIDevice");
    registry.node(no_code).set_data("model", "No Code");

    const std::vector<std::string> expected = {"Radeon Pro 5500M",
                                               "Radeon Pro 5500M"};
    EXPECT_EQ(expected, system.gpu_models());
    EXPECT_EQ(expected, system.DarwinSystem::gpu_models());
    EXPECT_EQ(0u, system.gpu_core_count());
  }
  {
    FakeRegistry registry;
    registry.add_pci_device(0x030000, "GPU");
    // Either lookup failure gives an empty list instead of an error.
    registry.registry().matching_services_error = platform::kIOReturnNoMemory;
    EXPECT_TRUE(system.gpu_models().empty());
    registry.registry().matching_services_error = platform::KERN_SUCCESS;
    registry.registry().master_port_error = platform::kIOReturnError;
    EXPECT_TRUE(system.gpu_models().empty());
  }
}

TEST_F(SystemTest, ThermalState) {
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  for (auto state : {platform::kProcessInfoThermalStateNominal,
                     platform::kProcessInfoThermalStateFair,
                     platform::kProcessInfoThermalStateSerious,
                     platform::kProcessInfoThermalStateCritical}) {
    platform::ScopedProcessInfoOverride info(
        {"Version 13.0", {13, 0, 0}, state});
    // The state is returned as the integer of the process-info constant.
    EXPECT_EQ(static_cast<int>(state), system.thermal_state());
  }
}

// Versions before 10.12 take "Mac OS X ", and 10.12 onward take "macOS ". The first "Version " is
// removed wherever it appears: "13.4 Version 2 Version 3" becomes "13.4 2 Version 3". A negative
// major version counts as old, and an empty version string leaves only the prefix.
TEST_F(SystemTest, OperatingSystemName) {
  struct Case {
    long major;
    long minor;
    const char* version_string;
    const char* expected;
  };
  const Case kCases[] = {
      {10, 11, "Version 10.11.6 (Build 15G31)",
       "Mac OS X 10.11.6 (Build 15G31)"},
      {10, 12, "Version 10.12 (Build 16A323)", "macOS 10.12 (Build 16A323)"},
      {11, 0, "Version 11.0 (Build 20A2411)", "macOS 11.0 (Build 20A2411)"},
      {9, 20, "Version 9.20", "Mac OS X 9.20"},
      {10, 0, "10.0", "Mac OS X 10.0"},
      {13, 4, "13.4 Version 2 Version 3", "macOS 13.4 2 Version 3"},
      {14, 0, "", "macOS "},
      {-1, 99, "Version ", "Mac OS X "},
  };
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  for (const Case& c : kCases) {
    platform::ScopedProcessInfoOverride info(
        {c.version_string, {c.major, c.minor, 0}, {}});
    EXPECT_EQ(c.expected, system.os()) << c.version_string;
  }
}

// Checked against the live host: the prefix follows the kernel release that uname() reports, and
// the text names that release in its "(Build ...)" part.
TEST_F(SystemTest, OperatingSystemFromTheHost) {
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  const std::string os = system.os();
  utsname host{};
  ASSERT_EQ(0, uname(&host));
  const platform::OperatingSystemVersion version =
      platform::parse_kernel_release(host.release);
  const bool current =
      version.majorVersion > 10 ||
      (version.majorVersion == 10 && version.minorVersion >= 12);
  EXPECT_EQ(current ? "macOS " : "Mac OS X ", os.substr(0, current ? 6 : 9))
      << os;
  EXPECT_EQ(std::string::npos, os.find("Version ")) << os;
  EXPECT_NE(std::string::npos,
            os.find(std::string("(Build ") + host.release + ")"))
      << os;
}

TEST_F(SystemTest, Rename) {
  char dir_template[] = "/tmp/system_test_XXXXXX";
  // mkdtemp() replaces the X characters in place, which is why the template is a writable array.
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  const std::string dir = dir_template;
  std::ofstream(dir + "/a") << "x";
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  // Success moves the file. A second rename of the now-missing source returns false.
  EXPECT_TRUE(system.rename(dir + "/a", dir + "/b"));
  EXPECT_NE(0, access((dir + "/a").c_str(), F_OK));
  EXPECT_EQ(0, access((dir + "/b").c_str(), F_OK));
  EXPECT_FALSE(system.rename(dir + "/a", dir + "/c"));
  std::remove((dir + "/b").c_str());
  rmdir(dir.c_str());
}

// The warnings of mac_address(), as a log line shows them.
std::string warning(int line, const std::string& text) {
  return "[WARNING:osx_system(" + std::to_string(line) + ")] " + text + "\n";
}

std::string count_warning(int count) {
  return warning(371, "Expected 1 primary ethernet interface but found " +
                          std::to_string(count) +
                          ". Arbitrarily choosing the last one in the list.");
}

// Raw six-byte addresses. mac_address() renders them as upper-case hex without separators, as in
// "001B638445E6".
const std::string kAddressA("\x00\x1b\x63\x84\x45\xe6", 6);
const std::string kAddressB("\xa4\x83\xe7\x0f\x10\xff", 6);

// Primary interfaces are counted. When there is not exactly one, a warning gives the count and the
// last one is used. A primary without an address property counts toward the warning but leaves the
// earlier address in place. An empty address replaces it and yields empty text. Every byte is
// rendered, so eight bytes give sixteen digits.
TEST_F(SystemTest, MacAddress) {
  struct Interface {
    std::optional<std::string> address;
    bool primary;
    platform::kern_return_t parent_error;
  };
  struct Case {
    const char* name;
    std::vector<Interface> interfaces;
    std::string expected;
    std::string log;
  };
  const platform::kern_return_t no_device = platform::kIOReturnNoDevice;
  const std::string no_device_text = std::to_string(no_device);
  const Case kCases[] = {
      {"none", {}, "", count_warning(0)},
      {"one", {{kAddressA, true, 0}}, "001B638445E6", ""},
      {"others are not primary",
       {{kAddressB, false, 0}, {kAddressA, true, 0}, {kAddressB, false, 0}},
       "001B638445E6",
       ""},
      {"only non-primary", {{kAddressB, false, 0}}, "", count_warning(0)},
      {"two primaries",
       {{kAddressA, true, 0}, {kAddressB, true, 0}},
       "A483E70F10FF",
       count_warning(2)},
      {"last without address",
       {{kAddressA, true, 0}, {std::nullopt, true, 0}},
       "001B638445E6",
       count_warning(2)},
      {"no address", {{std::nullopt, true, 0}}, "", ""},
      {"empty address", {{std::string(), true, 0}}, "", ""},
      {"empty address last",
       {{kAddressA, true, 0}, {std::string(), true, 0}},
       "",
       count_warning(2)},
      {"eight bytes",
       {{std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), true, 0}},
       "0102030405060708",
       ""},
      {"parent fails",
       {{kAddressA, true, 0},
        {kAddressB, true, no_device},
        {kAddressB, true, 0}},
       "001B638445E6",
       warning(333, "IORegistryEntryGetParentEntry failed with error code " +
                        no_device_text)},
  };
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeRegistry registry;
    for (const Interface& interface : c.interfaces) {
      const int index =
          registry.add_ethernet(interface.address, interface.primary);
      // A zero code lets the lookup of that interface's parent succeed.
      registry.node(index).parent_error = interface.parent_error;
    }
    // Only the call itself is captured, so the log compares against the warnings of this one
    // lookup.
    testing::internal::CaptureStderr();
    const std::string address = system.mac_address();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.expected, address);
    EXPECT_EQ(c.log, log);
  }
}

// Each failing step yields an empty address and exactly one warning naming that step.
TEST_F(SystemTest, MacAddressLookupFailures) {
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  FakeRegistry registry;
  registry.add_ethernet(kAddressA, true);
  struct Case {
    const char* name;
    void (*setup)(platform::Registry&);
    // A value of -1 leaves dictionary creation alone. Any other value is passed to
    // ScopedCFCreateFailure.
    int dictionaries_before_failure;
    std::string log;
  };
  const Case kCases[] = {
      {"no matching dictionary",
       [](platform::Registry& r) { r.matching_fails = true; }, -1,
       warning(298, "IOServiceMatching returned a NULL dictionary")},
      {"no property dictionary", [](platform::Registry&) {}, 1,
       warning(307, "CFDictionaryCreateMutable returned a NULL dictionary")},
      {"matching fails",
       [](platform::Registry& r) {
         r.matching_services_error = platform::kIOReturnNoMemory;
       },
       -1,
       warning(322, "IOServiceGetMatchingServices failed with error code " +
                        std::to_string(platform::kIOReturnNoMemory))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The registry is shared by all cases, so the flags from the previous case are cleared before
    // this case's setup applies its own.
    registry.registry().matching_fails = false;
    registry.registry().matching_services_error = platform::KERN_SUCCESS;
    c.setup(registry.registry());
    // Held in an optional so that the injected failure, when there is one, ends with the
    // iteration.
    std::optional<platform::ScopedCFCreateFailure> failure;
    if (c.dictionaries_before_failure >= 0)
      failure.emplace(c.dictionaries_before_failure);
    testing::internal::CaptureStderr();
    const std::string address = system.mac_address();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ("", address);
    EXPECT_EQ(c.log, log);
  }
}

TEST_F(SystemTest, MacAddressOfTheHostRouteInterface) {
  ScopedFakeSysctl sysctl(counts());
  OSXSystem system;
  // Keeps warnings from the real registry out of the output. TearDown restores the level.
  logging::min_log_level = logging::kLogError;
  const std::string address = system.mac_address();
  // Either no default route or twelve upper-case hex digits.
  if (!address.empty()) {
    EXPECT_EQ(12u, address.size());
    EXPECT_EQ(std::string::npos, address.find_first_not_of("0123456789ABCDEF"));
  }
}

}  // namespace
