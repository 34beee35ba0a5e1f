// The sources of the nominal clock, "hw.cpufrequency", and their order:
// small trees with a fake processor, one source offered or spoiled per case,
// and two recorded machines with a file or flag taken away.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "platform/sysctl.h"
#include "support/fake_cpu.h"
#include "support/host_tree.h"

namespace {

using platform::ScopedFakeCpu;
using testing_support::HostTree;
using testing_support::vendor_leaf;

constexpr char kCpufreq[] = "/sys/devices/system/cpu/cpu0/cpufreq/";
constexpr char kBoost[] = "/sys/devices/system/cpu/cpufreq/boost";

// What each source of the tree below gives.
constexpr uint64_t kBaseHz = 2000000000;    // base_frequency "2000000"
constexpr uint64_t kLeafHz = 2100000000;    // leaf 0x16 eax 2100
constexpr uint64_t kKernelHz = 1234567000;  // "cpu MHz : 1234.567"
constexpr uint64_t kTscHz = 2400050000;     // "bogomips : 4800.10"
constexpr uint64_t kMaxHz = 2300000000;     // cpuinfo_max_freq "2300000"

constexpr char kInvariantTsc[] = "constant_tsc nonstop_tsc";

std::optional<std::string> u64(std::optional<uint64_t> value) {
  if (!value)
    return std::nullopt;
  return platform::sysctl_bytes_u64(*value);
}

// "hw.cpufrequency" as a number, so that a failure shows it; its bytes must
// be the 8-byte image of that number.
std::optional<uint64_t> clock() {
  std::optional<std::string> raw = platform::sysctl_raw("hw.cpufrequency");
  if (!raw)
    return std::nullopt;
  uint64_t hz = 0;
  for (size_t i = raw->size(); i-- > 0;)
    hz = (hz << 8) | static_cast<uint8_t>((*raw)[i]);
  EXPECT_EQ(u64(hz), raw);
  return hz;
}

ScopedFakeCpu::Table processor(const std::string& vendor,
                               uint32_t max_leaf,
                               uint32_t leaf16_eax) {
  ScopedFakeCpu::Table leaves;
  leaves[{0, 0}] = vendor_leaf(max_leaf, vendor);
  leaves[{0x16, 0}] = {leaf16_eax, 3900, 100, 0};
  return leaves;
}
ScopedFakeCpu::Table intel_with_leaf16(uint32_t eax) {
  return processor("GenuineIntel", 0x16, eax);
}
ScopedFakeCpu::Table intel_without_leaf16() {
  return processor("GenuineIntel", 0x15, 2100);
}

struct ClockCase {
  const char* what;
  std::optional<uint64_t> hz;
  std::optional<std::string> flags;               // cpuinfo "flags" after "fpu"
  std::map<std::string, std::string> files = {};  // path: content
  ScopedFakeCpu::Table cpu = {};
};

TEST(NominalClockTest, FirstSourceTheMachineOffers) {
  const std::string kTscDriverless = std::string("aperfmperf ") + kInvariantTsc;
  const std::string kNoTsc = "aperfmperf nonstop_tsc";
  const std::string kDriver = std::string(kCpufreq) + "scaling_driver";
  const std::string kTop = std::string(kCpufreq) + "cpuinfo_max_freq";
  const std::map<std::string, std::string> kAcpi = {{kDriver, "acpi-cpufreq\n"},
                                                    {kTop, "2300000\n"}};
  auto acpi_and = [&](const std::string& path, const std::string& content) {
    std::map<std::string, std::string> files = kAcpi;
    files[path] = content;
    return files;
  };
  const ClockCase kCases[] = {
      // 1. The driver's base frequency comes first.
      {"base frequency", kBaseHz, kTscDriverless,
       acpi_and(std::string(kCpufreq) + "base_frequency", "2000000\n"),
       intel_with_leaf16(2100)},
      // 2. CPUID leaf 0x16 of an Intel processor.
      {"leaf 0x16", kLeafHz, kTscDriverless, kAcpi, intel_with_leaf16(2100)},
      {"leaf 0x16 with its reserved bits set",
       kLeafHz,
       kTscDriverless,
       {},
       intel_with_leaf16(0xABCD0000u | 2100)},
      {"leaf 0x16 before the kernel clock",
       kLeafHz,
       kInvariantTsc,
       {},
       intel_with_leaf16(2100)},
      {"leaf 0x16 of 0", kTscHz, kTscDriverless, {}, intel_with_leaf16(0)},
      {"leaf 0x16 past the highest leaf",
       kTscHz,
       kTscDriverless,
       {},
       intel_without_leaf16()},
      {"leaf 0x16 of another vendor",
       kTscHz,
       kTscDriverless,
       {},
       processor("AuthenticAMD", 0x16, 2100)},
      // Vendors one register off "GenuineIntel" (ebx, edx, ecx hold bytes
      // 0-3, 4-7, 8-11): every register must match.
      {"leaf 0x16 of a vendor off in ebx",
       kTscHz,
       kTscDriverless,
       {},
       processor("genuineIntel", 0x16, 2100)},
      {"leaf 0x16 of a vendor off in edx",
       kTscHz,
       kTscDriverless,
       {},
       processor("Genuineintel", 0x16, 2100)},
      {"leaf 0x16 of a vendor off in ecx",
       kTscHz,
       kTscDriverless,
       {},
       processor("GenuineINTEL", 0x16, 2100)},
      // 3. The kernel clock without APERF/MPERF and a driver, before the
      // TSC rate.
      {"kernel clock", kKernelHz, kInvariantTsc},
      {"kernel clock without an invariant TSC", kKernelHz, ""},
      {"driver's last setting", kTscHz, kInvariantTsc, kAcpi},
      {"driver's last setting, no TSC rate", std::nullopt, "",
       acpi_and(kDriver, "powernow-k8\n")},
      {"momentary clock beside APERF/MPERF", std::nullopt, "aperfmperf"},
      {"no flags line", std::nullopt, std::nullopt},
      // 4. The invariant TSC rate, before acpi-cpufreq's top.
      {"TSC rate", kTscHz, kTscDriverless, kAcpi},
      {"TSC that stops when idle", std::nullopt, "aperfmperf constant_tsc"},
      {"TSC that follows the clock", std::nullopt, kNoTsc},
      // 5. acpi-cpufreq's top, where it counts no boost.
      {"top without boost", kMaxHz, kNoTsc, kAcpi},
      {"top with Intel turbo", std::nullopt, kNoTsc + " ida", kAcpi},
      {"top with AMD boost", std::nullopt, kNoTsc + " cpb", kAcpi},
      {"top beside a boost switch", std::nullopt, kNoTsc,
       acpi_and(kBoost, "0\n")},
      {"top of intel_pstate", std::nullopt, kNoTsc,
       acpi_and(kDriver, "intel_pstate\n")},
      {"top of cppc_cpufreq", std::nullopt, kNoTsc,
       acpi_and(kDriver, "cppc_cpufreq\n")},
      {"top malformed", std::nullopt, kNoTsc, acpi_and(kTop, "2.3GHz\n")},
      {"top 0", std::nullopt, kNoTsc, acpi_and(kTop, "0\n")},
  };
  for (const ClockCase& c : kCases) {
    SCOPED_TRACE(c.what);
    HostTree tree;
    std::string cpuinfo =
        "processor\t: 0\ncpu MHz\t\t: 1234.567\nbogomips\t: 4800.10\n";
    if (c.flags)
      cpuinfo += "flags\t\t: fpu " + *c.flags + "\n";
    tree.write("/proc/cpuinfo", cpuinfo + "\n");
    tree.write("/sys/devices/system/cpu/online", "0\n");
    for (const auto& [path, content] : c.files)
      tree.write(path, content);
    ScopedFakeCpu cpu(c.cpu);
    EXPECT_EQ(c.hz, clock());
  }
}

// A source that applies but gives no value is the answer: a later source
// would be a guess the machine did not make.
TEST(NominalClockTest, SpoiledSourceGivesNothing) {
  const struct {
    const char* what;
    const char* bogomips_line;
    std::optional<uint64_t> hz;
  } kCases[] = {
      {"bogomips", "bogomips\t: 4800.10\n", kTscHz},
      {"bogomips malformed", "bogomips\t: fast\n", std::nullopt},
      {"bogomips 0", "bogomips\t: 0.00\n", std::nullopt},
      {"bogomips missing", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    HostTree tree;
    tree.write("/proc/cpuinfo",
               std::string("processor\t: 0\n") + c.bogomips_line +
                   "flags\t\t: aperfmperf constant_tsc nonstop_tsc\n\n");
    // acpi-cpufreq's top would apply after the TSC rate.
    tree.write(std::string(kCpufreq) + "scaling_driver", "acpi-cpufreq\n");
    tree.write(std::string(kCpufreq) + "cpuinfo_max_freq", "2300000\n");
    ScopedFakeCpu cpu;
    EXPECT_EQ(c.hz, clock());
  }
}

// A copy of a recorded machine under a fresh root, to be changed.
class RecordedCopy {
 public:
  explicit RecordedCopy(const std::string& machine) {
    std::filesystem::copy(
        testing_support::recorded_machine(machine), tree_.root(),
        std::filesystem::copy_options::recursive |
            std::filesystem::copy_options::overwrite_existing);
  }
  HostTree& tree() { return tree_; }
  // Drops each word of `words` from cpuinfo's lines.
  void drop_words(std::initializer_list<const char*> words) {
    std::ifstream in(tree_.path("/proc/cpuinfo"));
    std::stringstream text;
    text << in.rdbuf();
    std::string cpuinfo = text.str();
    for (const char* word : words) {
      const std::string blank_word = std::string(" ") + word;
      for (size_t at;
           (at = cpuinfo.find(blank_word + " ")) != std::string::npos ||
           (at = cpuinfo.find(blank_word + "\n")) != std::string::npos;)
        cpuinfo.erase(at, blank_word.size());
    }
    tree_.write("/proc/cpuinfo", cpuinfo);
  }

 private:
  HostTree tree_;
};

// The i7-1370P's TSC runs at 2188.8 MHz ("bogomips : 4377.60"), not at its
// 1.9 GHz base: without the driver's base frequency the processor's leaf
// 0x16 answers.
TEST(NominalClockTest, LeafBeforeTscOnTheHybridCoreI7) {
  RecordedCopy copy("20em64t-hybrid-1p6c2t+2ca4co1t");
  for (int cpu = 0; cpu < 20; ++cpu)
    copy.tree().remove("/sys/devices/system/cpu/cpu" + std::to_string(cpu) +
                       "/cpufreq/base_frequency");
  ScopedFakeCpu cpu(processor("GenuineIntel", 0x20, 1900));
  EXPECT_EQ(1900000000u, clock());
}

// The E5-2680's acpi-cpufreq tops out at its turbo entry, 2701000 kHz: with
// "ida" set it never answers, even without the TSC rate.
TEST(NominalClockTest, TurboEntryOfTheXeonE52680IsNoClock) {
  RecordedCopy copy("32em64t-2n8c+1mic");
  copy.drop_words({"constant_tsc", "nonstop_tsc"});
  ScopedFakeCpu cpu;
  EXPECT_EQ(std::nullopt, clock());
}

}  // namespace
