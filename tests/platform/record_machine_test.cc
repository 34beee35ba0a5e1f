// tools/record_machine copies every file the platform layer reads: a
// recording of a recorded machine answers as the machine does.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cf_values.h"
#include "platform/cpu.h"
#include "platform/host_files.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/sysctl.h"
#include "support/build_paths.h"
#include "support/fixture_archive.h"
#include "support/host_tree.h"
#include "support/scoped_temp_dir.h"

namespace {

// `root` recorded with the tool into a new folder of `dir`.
std::string record(const std::string& root,
                   const testing_support::ScopedTempDir& dir) {
  const std::string copy = dir.path() + "/copy";
  const std::string command = "bash '" + testing_support::source_dir() +
                              "/tools/record_machine' --from '" + root + "' '" +
                              copy + "'";
  EXPECT_EQ(0, std::system(command.c_str())) << command;
  return copy;
}

// Everything the layer answers under the current root, as one text. The
// display names are left out: the tool does not copy the PCI name database.
std::string answers() {
  std::string all;
  for (const char* name : testing_support::kHostSysctlNames) {
    std::optional<std::string> raw = platform::sysctl_raw(name);
    all += std::string(name) + "=" + (raw ? *raw : "missing") + "\n";
  }
  std::unique_ptr<platform::Registry> registry =
      platform::build_host_registry();
  for (int i = 0; i < registry->size(); ++i) {
    const platform::RegistryNode& node = registry->node(i);
    all += node.class_name + " " + node.path + " " +
           std::to_string(node.parent) + " " +
           std::to_string(platform::CFDictionaryGetCount(node.properties)) +
           "\n";
    for (const char* key : {"SMBIOS", "dimm-types", "dimm-speeds", "class-code",
                            "vendor-id", "device-id", "IOMACAddress"}) {
      auto data =
          static_cast<platform::CFDataRef>(platform::CFDictionaryGetValue(
              node.properties, platform::CFSTR(key)));
      if (data != nullptr)
        all +=
            std::string(key) + "=" +
            std::string(
                reinterpret_cast<const char*>(platform::CFDataGetBytePtr(data)),
                static_cast<size_t>(platform::CFDataGetLength(data))) +
            "\n";
    }
    for (const char* key : {"BSD Name", "IOPrimaryInterface"}) {
      const void* value =
          platform::CFDictionaryGetValue(node.properties, platform::CFSTR(key));
      if (value == platform::kCFBooleanTrue)
        all += std::string(key) + "=true\n";
      else if (value != nullptr && value != platform::kCFBooleanFalse)
        all += std::string(key) + "=" +
               platform::CFStringGetStdString(
                   static_cast<platform::CFStringRef>(value)) +
               "\n";
    }
  }
  all += "thermal=" +
         std::to_string(platform::ProcessInfo::processInfo()->thermalState());
  return all;
}

class RecordMachineTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordMachineTest, RecordingAnswersAsTheMachine) {
  std::string original;
  {
    testing_support::RecordedMachineRoot root(GetParam());
    original = answers();
  }
  testing_support::ScopedTempDir dir;
  platform::ScopedHostRoot root(
      record(testing_support::recorded_machine(GetParam()), dir));
  EXPECT_EQ(original, answers());
}

// Without a base frequency or an invariant TSC the clock is acpi-cpufreq's
// top where nothing counts boost: the driver's name, its top and the boost
// switch decide it, so a recording keeps them.
TEST(RecordMachineClockTest, RecordingKeepsTheClockSources) {
  platform::ScopedFakeCpu cpu;  // no CPUID leaf 0x16
  for (bool boost : {false, true}) {
    SCOPED_TRACE(boost ? "boost switch" : "no boost switch");
    testing_support::HostTree tree;
    tree.write("/proc/cpuinfo",
               "processor\t: 0\ncpu MHz\t\t: 1000.000\n"
               "flags\t\t: fpu aperfmperf\n\n");
    const std::string cpus = "/sys/devices/system/cpu";
    tree.write(cpus + "/online", "0\n");
    tree.write(cpus + "/cpu0/cpufreq/scaling_driver", "acpi-cpufreq\n");
    tree.write(cpus + "/cpu0/cpufreq/cpuinfo_max_freq", "2300000\n");
    if (boost)
      tree.write(cpus + "/cpufreq/boost", "1\n");
    const std::optional<std::string> original =
        platform::sysctl_raw("hw.cpufrequency");
    EXPECT_EQ(boost, !original.has_value());

    testing_support::ScopedTempDir dir;
    platform::ScopedHostRoot root(record(tree.root(), dir));
    EXPECT_EQ(original, platform::sysctl_raw("hw.cpufrequency"));
  }
}

// The copy is byte for byte, whatever the bytes (the firmware table is
// binary), with links followed, as sysfs reaches PCI devices through them; a
// file whose read fails, as a failed sensor's does, leaves no file behind.
// An offline CPU's folder holds none of the files but is counted, so it is
// made.
TEST(RecordMachineFilesTest, CopiesContentsAndLeavesOutFailedReads) {
  std::string table;
  for (int byte = 0; byte < 256; ++byte)
    table += static_cast<char>(byte);
  table += std::string(2, '\0');

  testing_support::HostTree tree;
  const std::string device = "/sys/devices/pci0000:00/0000:00:02.0";
  tree.write(device + "/vendor", "0x8086\n");
  tree.make_folder("/sys/bus/pci/devices");
  std::filesystem::create_symlink(
      "../../../devices/pci0000:00/0000:00:02.0",
      tree.path("/sys/bus/pci/devices/0000:00:02.0"));
  tree.write("/sys/firmware/dmi/tables/DMI", table);
  tree.write("/sys/devices/cpu_atom/cpus", "");
  tree.write("/sys/devices/system/cpu/cpu1/online", "0\n");
  const std::string zones = "/sys/class/thermal";
  tree.write(zones + "/thermal_zone0/temp", "45000");
  tree.write(zones + "/thermal_zone0/policy", "step_wise\n");
  tree.make_folder(zones + "/thermal_zone1");
  // Reading address 0 of a process fails with EIO.
  std::filesystem::create_symlink("/proc/self/mem",
                                  tree.path(zones + "/thermal_zone1/temp"));

  testing_support::ScopedTempDir dir;
  const std::string copy = record(tree.root(), dir);
  const struct {
    std::string path;
    std::optional<std::string> content;  // nullopt: left out
  } kCases[] = {
      {"/sys/bus/pci/devices/0000:00:02.0/vendor", "0x8086\n"},
      {"/sys/firmware/dmi/tables/DMI", table},
      {"/sys/devices/cpu_atom/cpus", ""},
      {"/sys/devices/system/cpu/cpu1/online", std::nullopt},
      {zones + "/thermal_zone0/temp", "45000"},
      {zones + "/thermal_zone0/policy", std::nullopt},
      {zones + "/thermal_zone1/temp", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string path = copy + c.path;
    ASSERT_EQ(c.content.has_value(), std::filesystem::exists(path));
    if (c.content) {
      EXPECT_EQ(*c.content, testing_support::read_file(path));
    }
  }
  EXPECT_FALSE(std::filesystem::is_symlink(copy +
                                           "/sys/bus/pci/devices/0000:00:02.0"));
  EXPECT_TRUE(
      std::filesystem::is_directory(copy + "/sys/devices/system/cpu/cpu1"));
}

INSTANTIATE_TEST_SUITE_P(Machines,
                         RecordMachineTest,
                         ::testing::Values("handmade-hybrid",
                                           "handmade-server",
                                           "dev-epyc-vm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c)))
                               name += *c;
                           }
                           return name;
                         });

}  // namespace
