// The platform layer's Linux answers on recorded machines: each case points
// the host root at a folder of tests/data/machines and compares every answer
// with the value read off that folder's files by hand (the cpuinfo lines, the
// topology and cache files, meminfo, the DMI texts, the PCI class files, the
// route table). The comments give the files each value comes from. The
// recordings hold no CPUID answers: the machines run on a fake processor
// without leaf 0x16, as the three bare-metal processors without a base
// frequency lack it (highest basic leaf 13 and 11).
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cf_values.h"
#include "platform/cpu.h"
#include "platform/host_files.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/sysctl.h"
#include "support/host_tree.h"

namespace {

using platform::sysctl_bytes_text;
using platform::sysctl_bytes_u32;
using platform::sysctl_bytes_u64;

constexpr uint64_t K = 1024;
constexpr std::nullopt_t kMissing = std::nullopt;

// One performance level: threads, cores and cache sizes of its first CPU.
struct Level {
  uint32_t logical;
  uint32_t physical;
  uint32_t l1i;
  uint32_t l1d;
  uint32_t l2;
  uint32_t l3;
};

// Where "hw.cpufrequency" comes from, in the layer's order.
enum class Clock {
  kBaseFrequency,  // cpu0/cpufreq/base_frequency, kHz
  kCpuidLeaf16,    // CPUID leaf 0x16 eax, MHz
  kKernelClock,    // cpuinfo "cpu MHz" without APERF/MPERF and a driver
  kTscRate,        // cpuinfo "bogomips" / 2 with an invariant TSC
  kMaxFrequency,   // acpi-cpufreq cpuinfo_max_freq without boost, kHz
  kNone,
};

struct Ethernet {
  std::string name;
  std::string address;  // "aa:bb:cc:dd:ee:ff"
  bool primary;
};

struct Machine {
  std::string folder;
  std::string test_name;
  // "hw.logicalcpu", "hw.ncpu", "hw.physicalcpu", "hw.packages",
  // "machdep.cpu.logical_per_package".
  std::optional<uint32_t> threads;
  std::optional<uint32_t> configured;
  std::optional<uint32_t> cores;
  std::optional<uint32_t> packages;
  std::optional<uint32_t> per_package;
  // "hw.cpufrequency", its source, and the clock the processor is sold at
  // (its brand's, where the brand states one).
  std::optional<uint64_t> frequency_hz;
  Clock clock;
  std::optional<uint64_t> rated_hz;
  std::optional<uint64_t> memory_bytes;
  std::optional<std::string> model;
  std::optional<uint32_t> avx512f;
  std::optional<uint32_t> avx512vnni;
  std::vector<Level> levels;
  // The firmware table and what its memory devices give; nullopt: none.
  bool firmware_table;
  std::optional<std::string> dimm_types;
  std::optional<std::string> dimm_speeds;
  std::vector<std::string> displays;
  std::vector<Ethernet> ethernet;
  long thermal_state;
};

std::string texts(std::initializer_list<const char*> items) {
  std::string joined;
  for (const char* item : items)
    joined += sysctl_bytes_text(item);
  return joined;
}

const Machine kMachines[] = {
    {
        "20em64t-hybrid-1p6c2t+2ca4co1t",
        "HybridCoreI7",
        20,          // cpu/online "0-19"
        20,          // cpu0 ... cpu19
        14,          // thread_siblings_list: 0-1 ... 10-11 and 12 ... 19
        1,           // package_cpus_list: 0-19 everywhere
        20,          // cpuinfo "siblings : 20"
        1900000000,  // cpu0/cpufreq/base_frequency 1900000 kHz
        Clock::kBaseFrequency,
        1900000000,    // i7-1370P: 1.9 GHz performance-core base
        32489496 * K,  // no memory blocks; MemTotal 32489496 kB
        "HP EliteBook 840 14 inch G10 Notebook PC",  // dmi/id/product_name
        0,                                           // flags without avx512f
        0,                                           // nor avx512_vnni
        {},  // no cpu_core / cpu_atom lists in the recording
        false,
        kMissing,
        kMissing,
        {},
        {},
        platform::kProcessInfoThermalStateNominal,
    },
    {
        "handmade-hybrid",
        "HybridCoreI7WithCoreTypes",
        20,
        20,
        14,
        1,
        20,
        1900000000,
        Clock::kBaseFrequency,
        1900000000,
        32489496 * K,
        "HP EliteBook 840 14 inch G10 Notebook PC",
        0,
        0,
        {
            // cpu_core/cpus "0-11": six cores of two threads; cpu0's
            // index1 32K instruction, index0 48K data, index2 1280K, index3
            // 24576K.
            {12, 6, 32 * K, 48 * K, 1280 * K, 24576 * K},
            // cpu_atom/cpus "12-19": eight single-thread cores; cpu12's
            // 64K instruction, 32K data, 2048K L2, the same L3.
            {8, 8, 64 * K, 32 * K, 2048 * K, 24576 * K},
        },
        false,
        kMissing,
        kMissing,
        {},
        {},
        platform::kProcessInfoThermalStateNominal,
    },
    {
        "32em64t-2n8c+1mic",
        "XeonE52680TwoPackages",
        16,  // online "0-15"
        16,  // cpu0 ... cpu15
        16,  // one thread per core: every thread_siblings_list is one CPU
        2,   // core_siblings_list 0-7 and 8-15
        8,   // "siblings : 8"
        // acpi-cpufreq without base_frequency, aperfmperf, "ida": its
        // cpuinfo_max_freq 2701000 is the turbo entry; "constant_tsc
        // nonstop_tsc", "bogomips : 5400.19".
        2700095000,
        Clock::kTscRate,
        2700000000,    // "E5-2680 0 @ 2.70GHz"
        32836008 * K,  // MemTotal 32836008 kB
        "DCS8000Z",
        0,
        0,
        {},
        false,
        kMissing,
        kMissing,
        // 0000:05:00.0 class 0x030000, 1a03:2000; no pci.ids in the tree.
        {"ASPEED VGA compatible controller [1a03:2000]"},
        // net/eth0 and eth1 are type 1; ib0 is 32; br0, lo, mic0 and
        // eth0.1015 were links to folders the recording left out.
        {{"eth0", "84:8f:69:fe:cc:40", false},
         {"eth1", "84:8f:69:fe:cc:41", false}},
        platform::kProcessInfoThermalStateNominal,
    },
    {
        "40intel64-2g2n4c+pci",
        "XeonE74870FourPackages",
        40,
        40,
        40,  // one thread per core
        4,   // core_siblings_list 0,4,...,36 to 3,7,...,39
        10,  // "siblings : 10"
        // No cpufreq driver, aperfmperf, "bogomips : 4788.05".
        2394025000,
        Clock::kTscRate,
        2400000000,  // "E7- 4870  @ 2.40GHz"
        529428392 * K,
        "PowerEdge R910",
        0,
        0,
        {},
        false,
        kMissing,
        kMissing,
        // 0000:09:03.0 class 0x030000, 102b:0532.
        {"Matrox VGA compatible controller [102b:0532]"},
        {{"eth0", "78:2b:cb:38:ac:1b", false},
         {"eth1", "78:2b:cb:38:ac:1d", false},
         {"eth2", "78:2b:cb:38:ac:1f", false},
         {"eth3", "78:2b:cb:38:ac:21", false}},
        platform::kProcessInfoThermalStateNominal,
    },
    {
        "64amd64-4s2n4ca2co",
        "Opteron6276FourPackages",
        64,
        64,
        32,  // thread_siblings_list pairs 0-1, 2-3, ...
        4,   // core_siblings_list 0-15 to 48-63
        16,  // "siblings : 16"
        // No cpufreq driver, aperfmperf, "bogomips : 4600.32".
        2300160000,
        Clock::kTscRate,
        2300000000,  // the 6276's rating; its brand names none
        123994388 * K,
        "PowerEdge C6145",  // product_name "PowerEdge C6145 " less its blank
        0,
        0,
        {},
        false,
        kMissing,
        kMissing,
        {},  // no PCI devices recorded
        {},  // no network interfaces recorded
        platform::kProcessInfoThermalStateNominal,
    },
    {
        "dev-epyc-vm",
        "EpycVirtualMachine",
        8,           // online "0-7"
        8,           // cpu0 ... cpu7
        8,           // smt/active "0": one thread per core
        1,           // package_cpus_list 0-7 everywhere
        8,           // "siblings : 8"
        2596144000,  // no cpufreq, no aperfmperf: "cpu MHz : 2596.144"
        Clock::kKernelClock,
        kMissing,            // "AMD EPYC"
        192 * 0x8000000ull,  // 192 blocks, all online, of 0x8000000 bytes
        kMissing,            // no dmi folder
        1,                   // avx512f
        1,                   // avx512_vnni
        {},
        false,
        kMissing,
        kMissing,
        {},  // classes 0x060000, 0xffff00, 0x018000, 0x020000: none display
        // type 1: eth0, ifb0, ifb1 (lo is 772); the default route
        // (00000000/00000000, flags 0003) goes through eth0.
        {{"eth0", "02:fc:00:00:00:01", true},
         {"ifb0", "72:66:c1:80:69:cd", false},
         {"ifb1", "fa:7a:b3:fb:10:b6", false}},
        platform::kProcessInfoThermalStateNominal,
    },
    {
        "handmade-server",
        "HandMadeServer",
        8,           // online "0-7"
        9,           // cpu0 ... cpu8, cpu8 offline
        4,           // sibling pairs n, n+4
        2,           // package_cpus_list 0-1,4-5 and 2-3,6-7
        4,           // "siblings : 4"
        2100000000,  // base_frequency 2100000 kHz
        Clock::kBaseFrequency,
        2100000000,        // "Silver 4310 CPU @ 2.10GHz"
        7 * 0x8000000ull,  // memory34 offline of eight blocks
        "PowerEdge R650",  // "PowerEdge R650  " less its blanks
        1,
        1,
        {},
        true,
        texts({"DDR4", "DDR4"}),                     // type byte 0x1A twice
        texts({"3200 MHz", "2933 MHz"}),             // the empty slot left out
        {"Example BMC Vendor Example BMC Graphics",  // 1a03:2000 in pci.ids
         "Example Graphics Vendor Device 1eb8"},     // vendor 10de only
        // The first default route (eno1) is not up; eno2's is.
        {{"eno1", "3c:ec:ef:00:00:01", false},
         {"eno2", "3c:ec:ef:00:00:02", true}},
        platform::kProcessInfoThermalStateFair,  // zone1 88000 >= passive 85000
    },
    {
        "handmade-container",
        "HandMadeContainer",
        4,
        4,
        4,
        1,
        4,
        2999998000,  // hypervisor without aperfmperf: "cpu MHz : 2999.998"
        Clock::kKernelClock,
        kMissing,     // "Intel Xeon Processor (Cascadelake)"
        4030000 * K,  // no memory blocks: MemTotal
        kMissing,     // no /sys/class/dmi
        0,
        0,
        {},
        false,
        kMissing,
        kMissing,
        {},
        {{"eth0", "02:42:ac:11:00:02", false}},  // no default route
        platform::kProcessInfoThermalStateNominal,
    },
};

std::optional<std::string> u32(std::optional<uint32_t> value) {
  if (!value)
    return std::nullopt;
  return sysctl_bytes_u32(*value);
}

std::optional<std::string> u64(std::optional<uint64_t> value) {
  if (!value)
    return std::nullopt;
  return sysctl_bytes_u64(*value);
}

// What a raw value shows in a failure: "missing", or its width and number.
std::string shown(const std::optional<std::string>& raw) {
  if (!raw)
    return "missing";
  uint64_t value = 0;
  for (size_t i = raw->size(); i-- > 0;)
    value = (value << 8) | static_cast<uint8_t>((*raw)[i]);
  return std::to_string(raw->size()) + " bytes: " + std::to_string(value);
}

std::string hardware_address(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 3)
    bytes.push_back(
        static_cast<char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::optional<std::string> data_property(const platform::RegistryNode& node,
                                         const char* key) {
  const void* value = nullptr;
  if (!platform::CFDictionaryGetValueIfPresent(node.properties,
                                               platform::CFSTR(key), &value))
    return std::nullopt;
  auto data = static_cast<platform::CFDataRef>(value);
  const uint8_t* bytes = platform::CFDataGetBytePtr(data);
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<size_t>(platform::CFDataGetLength(data)));
}

// The first value of a cpuinfo line with that key, in millionths.
std::optional<uint64_t> cpuinfo_millionths(const std::string& folder,
                                           const std::string& key) {
  std::ifstream in(folder + "/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string name = line.substr(0, colon);
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name == key)
      return std::llround(std::stod(line.substr(colon + 1)) * 1e6);
  }
  return std::nullopt;
}

std::optional<uint64_t> khz_file(const std::string& path) {
  std::ifstream in(path);
  uint64_t khz = 0;
  if (!(in >> khz))
    return std::nullopt;
  return khz * 1000;
}

// What `clock`'s own file on the machine gives, read apart from the layer:
// the answer comes from the source the table names.
std::optional<uint64_t> clock_of(const std::string& folder, Clock clock) {
  const std::string cpufreq = folder + "/sys/devices/system/cpu/cpu0/cpufreq/";
  switch (clock) {
    case Clock::kBaseFrequency:
      return khz_file(cpufreq + "base_frequency");
    case Clock::kKernelClock:
      return cpuinfo_millionths(folder, "cpu MHz");
    case Clock::kTscRate: {
      std::optional<uint64_t> bogomips = cpuinfo_millionths(folder, "bogomips");
      if (!bogomips)
        return std::nullopt;
      return *bogomips / 2;
    }
    case Clock::kMaxFrequency:
      return khz_file(cpufreq + "cpuinfo_max_freq");
    case Clock::kCpuidLeaf16:  // no recording holds CPUID answers
    case Clock::kNone:
      break;
  }
  return std::nullopt;
}

void PrintTo(const Machine& machine, std::ostream* out) {
  *out << machine.folder;
}

class MachinesTest : public ::testing::TestWithParam<Machine> {};

TEST_P(MachinesTest, CountsAndSizes) {
  const Machine& m = GetParam();
  testing_support::RecordedMachineRoot root(m.folder);
  EXPECT_EQ(shown(u32(m.threads)),
            shown(platform::sysctl_raw("hw.logicalcpu")));
  EXPECT_EQ(shown(u32(m.configured)), shown(platform::sysctl_raw("hw.ncpu")));
  EXPECT_EQ(shown(u32(m.cores)), shown(platform::sysctl_raw("hw.physicalcpu")));
  EXPECT_EQ(shown(u32(m.packages)), shown(platform::sysctl_raw("hw.packages")));
  EXPECT_EQ(shown(u32(m.per_package)),
            shown(platform::sysctl_raw("machdep.cpu.logical_per_package")));
  EXPECT_EQ(shown(u64(m.memory_bytes)),
            shown(platform::sysctl_raw("hw.memsize")));
  EXPECT_EQ(shown(u32(m.avx512f)),
            shown(platform::sysctl_raw("hw.optional.avx512f")));
  EXPECT_EQ(shown(u32(m.avx512vnni)),
            shown(platform::sysctl_raw("hw.optional.avx512vnni")));
}

// The nominal clock, from the source the table names, and within 0.5% of
// the clock the processor is sold at.
TEST_P(MachinesTest, NominalClock) {
  const Machine& m = GetParam();
  testing_support::RecordedMachineRoot root(m.folder);
  platform::ScopedFakeCpu cpu;  // no leaf 0x16, whatever the host's
  EXPECT_EQ(shown(u64(m.frequency_hz)),
            shown(platform::sysctl_raw("hw.cpufrequency")));
  EXPECT_EQ(m.frequency_hz, clock_of(root.path(), m.clock))
      << "the value of the source the table names";
  if (m.rated_hz) {
    ASSERT_TRUE(m.frequency_hz);
    EXPECT_NEAR(static_cast<double>(*m.frequency_hz),
                static_cast<double>(*m.rated_hz), *m.rated_hz * 0.005);
  }
}

TEST_P(MachinesTest, ModelText) {
  const Machine& m = GetParam();
  testing_support::RecordedMachineRoot root(m.folder);
  std::optional<std::string> expected;
  if (m.model)
    expected = sysctl_bytes_text(*m.model);
  EXPECT_EQ(expected, platform::sysctl_raw("hw.model"));
}

TEST_P(MachinesTest, PerformanceLevels) {
  const Machine& m = GetParam();
  testing_support::RecordedMachineRoot root(m.folder);
  if (m.levels.empty()) {
    EXPECT_EQ("missing", shown(platform::sysctl_raw("hw.nperflevels")));
  } else {
    EXPECT_EQ(shown(u32(static_cast<uint32_t>(m.levels.size()))),
              shown(platform::sysctl_raw("hw.nperflevels")));
  }
  // One level past the last reads as missing, as every level does without
  // core types.
  for (size_t i = 0; i <= m.levels.size(); ++i) {
    SCOPED_TRACE("level " + std::to_string(i));
    const std::string prefix = "hw.perflevel" + std::to_string(i) + ".";
    const bool present = i < m.levels.size();
    const Level level = present ? m.levels[i] : Level{};
    const std::pair<const char*, uint32_t> fields[] = {
        {"logicalcpu", level.logical}, {"physicalcpu", level.physical},
        {"l1icachesize", level.l1i},   {"l1dcachesize", level.l1d},
        {"l2cachesize", level.l2},     {"l3cachesize", level.l3}};
    for (const auto& [field, value] : fields) {
      SCOPED_TRACE(field);
      EXPECT_EQ(shown(present ? u32(value) : std::nullopt),
                shown(platform::sysctl_raw(prefix + field)));
    }
  }
}

TEST_P(MachinesTest, FirmwareDisplaysAndNetwork) {
  const Machine& m = GetParam();
  testing_support::RecordedMachineRoot root(m.folder);
  // The firmware table is read from the tree, not taken from an override.
  std::unique_ptr<platform::Registry> registry =
      platform::build_host_registry();

  int firmware_tables = 0;
  std::optional<std::string> dimm_types;
  std::optional<std::string> dimm_speeds;
  std::vector<std::string> displays;
  std::vector<Ethernet> ethernet;
  for (int i = 0; i < registry->size(); ++i) {
    const platform::RegistryNode& node = registry->node(i);
    if (node.class_name == "AppleSMBIOS") {
      ++firmware_tables;
    } else if (node.path == "IODeviceTree:/memory") {
      dimm_types = data_property(node, "dimm-types");
      dimm_speeds = data_property(node, "dimm-speeds");
    } else if (node.class_name == "IOPCIDevice") {
      if (std::optional<std::string> model = data_property(node, "model")) {
        ASSERT_FALSE(model->empty());
        EXPECT_EQ('\0', model->back());
        displays.push_back(model->substr(0, model->size() - 1));
      }
    } else if (node.class_name == "IOEthernetInterface") {
      ASSERT_GE(node.parent, 0);
      const std::string name = platform::CFStringGetStdString(
          static_cast<platform::CFStringRef>(platform::CFDictionaryGetValue(
              node.properties, platform::CFSTR("BSD Name"))));
      const bool primary =
          platform::CFDictionaryGetValue(
              node.properties, platform::CFSTR("IOPrimaryInterface")) ==
          platform::kCFBooleanTrue;
      std::optional<std::string> address =
          data_property(registry->node(node.parent), "IOMACAddress");
      ASSERT_TRUE(address) << name;
      ethernet.push_back({name, *address, primary});
    }
  }
  EXPECT_EQ(m.firmware_table ? 1 : 0, firmware_tables);
  EXPECT_EQ(m.dimm_types, dimm_types);
  EXPECT_EQ(m.dimm_speeds, dimm_speeds);
  EXPECT_EQ(m.displays, displays);
  ASSERT_EQ(m.ethernet.size(), ethernet.size());
  for (size_t i = 0; i < ethernet.size(); ++i) {
    EXPECT_EQ(m.ethernet[i].name, ethernet[i].name);
    EXPECT_EQ(hardware_address(m.ethernet[i].address), ethernet[i].address)
        << m.ethernet[i].name;
    EXPECT_EQ(m.ethernet[i].primary, ethernet[i].primary) << m.ethernet[i].name;
  }
}

TEST_P(MachinesTest, ThermalState) {
  const Machine& m = GetParam();
  testing_support::RecordedMachineRoot root(m.folder);
  EXPECT_EQ(m.thermal_state,
            platform::ProcessInfo::processInfo()->thermalState());
}

INSTANTIATE_TEST_SUITE_P(Recorded,
                         MachinesTest,
                         ::testing::ValuesIn(kMachines),
                         [](const ::testing::TestParamInfo<Machine>& info) {
                           return info.param.test_name;
                         });

}  // namespace
