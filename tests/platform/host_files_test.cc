// The host-root seam and what the platform layer makes of missing, empty,
// unreadable and malformed files: small trees written in a temporary folder,
// one file spoiled per case.
#include "platform/host_files.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cf_values.h"
#include "platform/cpu.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/sysctl.h"
#include "support/host_tree.h"

namespace {

using platform::parse_cpu_list;
using platform::sysctl_bytes_text;
using platform::sysctl_bytes_u32;
using platform::sysctl_bytes_u64;
using testing_support::HostTree;

constexpr uint64_t K = 1024;
constexpr uint64_t kBlock = 0x8000000;  // block_size_bytes "8000000"

// Each parser must reject anything but the exact form the kernel writes, so that a spoiled file
// yields no answer rather than a wrong one.
TEST(HostFilesTest, ParsersTakeOnlyWhatTheKernelWrites) {
  // One cpu-list text and what parse_cpu_list must return for it; nullopt means the whole text is
  // rejected.
  struct CpuListCase {
    const char* text;
    std::optional<std::vector<int>> cpus;
  };
  // Results come back sorted and without duplicates, so "3,1-2,2" gives {1, 2, 3}. Empty text is
  // an empty list, not a failure. An empty field, an open or reversed range, a blank or any
  // non-digit rejects the whole list. CPU 65535 is accepted and 65536 is not, so "3,1,65536" fails
  // even though its other fields are valid.
  const CpuListCase kCpuLists[] = {
      {"0-3,8,10-11", std::vector<int>{0, 1, 2, 3, 8, 10, 11}},
      {"5", std::vector<int>{5}},
      {"3,1-2,2", std::vector<int>{1, 2, 3}},
      {"", std::vector<int>{}},
      {"0-", std::nullopt},
      {"-3", std::nullopt},
      {"3-1", std::nullopt},
      {"0,,1", std::nullopt},
      {"0-1,", std::nullopt},
      {",0", std::nullopt},
      {"x", std::nullopt},
      {"0 - 1", std::nullopt},
      {"1-65536", std::nullopt},
      {"99999999999999999999", std::nullopt},
      // Ranges out of order, repeated and overlapping.
      {"8-11,0-3,2-9,0", std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"5,3,5,3-4,9", std::vector<int>{3, 4, 5, 9}},
      {"4-6,1,2-3", std::vector<int>{1, 2, 3, 4, 5, 6}},
      {"65535,0", std::vector<int>{0, 65535}},
      {"3,1,65536", std::nullopt},
      {"3,1,2-", std::nullopt},
  };
  // The streamed text names the failing input, since the table rows carry no names.
  for (const CpuListCase& c : kCpuLists)
    EXPECT_EQ(c.cpus, parse_cpu_list(c.text)) << '"' << c.text << '"';

  // parse_decimal takes the full uint64 range up to 18446744073709551615 and no further. Signs,
  // surrounding blanks, unit suffixes, a hex prefix and the empty string are all rejected.
  EXPECT_EQ(18446744073709551615u,
            platform::parse_decimal("18446744073709551615"));
  for (const char* bad :
       {"", "18446744073709551616", "-1", "+1", " 1", "1 ", "1K", "0x1"})
    EXPECT_EQ(std::nullopt, platform::parse_decimal(bad)) << '"' << bad << '"';
  // The signed parser reaches INT64_MIN exactly, but one past INT64_MAX fails. A bare sign, a
  // doubled sign and a fraction also fail.
  EXPECT_EQ(-40000, platform::parse_signed_decimal("-40000"));
  EXPECT_EQ(INT64_MIN, platform::parse_signed_decimal("-9223372036854775808"));
  for (const char* bad : {"-", "--1", "9223372036854775808", "4.5"})
    EXPECT_EQ(std::nullopt, platform::parse_signed_decimal(bad))
        << '"' << bad << '"';
  // The hex parser accepts the prefix as optional and takes either case, up to sixteen digits. A
  // lone "0x", a doubled prefix and seventeen digits are rejected.
  EXPECT_EQ(0x030000u, platform::parse_hexadecimal("0x030000"));
  EXPECT_EQ(0x8000000u, platform::parse_hexadecimal("8000000"));
  EXPECT_EQ(0xffffffffffffffffu,
            platform::parse_hexadecimal("FFFFFFFFFFFFFFFF"));
  for (const char* bad : {"", "0x", "0x0x1", "g", "1 ", "10000000000000000"})
    EXPECT_EQ(std::nullopt, platform::parse_hexadecimal(bad))
        << '"' << bad << '"';
}

// host_path puts the installed root in front of an absolute path. The default root "/" leaves the
// path unchanged.
TEST(HostFilesTest, RootsNestAndRestore) {
  EXPECT_EQ("/", platform::host_root());
  EXPECT_EQ("/proc/cpuinfo", platform::host_path("/proc/cpuinfo"));
  {
    // The root's trailing slash and the path's leading slash are not doubled: "/tmp/outer/" joined
    // with "/proc/cpuinfo" gives "/tmp/outer/proc/cpuinfo".
    platform::ScopedHostRoot outer("/tmp/outer/");
    EXPECT_EQ("/tmp/outer/proc/cpuinfo", platform::host_path("/proc/cpuinfo"));
    {
      // A relative root is used as given. While it lives, it replaces the outer root rather than
      // nesting inside it.
      platform::ScopedHostRoot inner("relative");
      EXPECT_EQ("relative/sys", platform::host_path("/sys"));
    }
    // The inner scope's end brings back the outer root. The path "/" maps to the root itself,
    // keeping its trailing slash.
    EXPECT_EQ("/tmp/outer/", platform::host_path("/"));
  }
  // Once both scopes have ended, the default root is back.
  EXPECT_EQ("/", platform::host_root());
}

TEST(HostFilesTest, OnlyRegularFilesAreRead) {
  HostTree tree;
  // The blank, tab and carriage return before the newline test line trimming.
  tree.write("/a", std::string("first \t\r\nsecond\n"));
  tree.write("/nul", std::string("left\0right\n", 11));
  tree.write("/empty", "");
  tree.make_folder("/folder");
  tree.make_pipe("/pipe");
  // read_host_file returns the bytes unchanged. read_host_line returns the first line without its
  // trailing space, tab and CR, so "first \t\r\n" gives "first".
  EXPECT_EQ("first \t\r\nsecond\n", platform::read_host_file("/a"));
  EXPECT_EQ("first", platform::read_host_line("/a"));
  // A NUL ends the line, so "left\0right" reads as "left".
  EXPECT_EQ("left", platform::read_host_line("/nul"));
  // An empty regular file is an empty line, not a missing one.
  EXPECT_EQ("", platform::read_host_line("/empty"));
  // A folder, a FIFO, a missing path and a path below a regular file all read as nullopt from both
  // readers. The test would hang if the FIFO were opened and read as if it were a file.
  for (const char* unreadable : {"/folder", "/pipe", "/missing", "/a/below"}) {
    EXPECT_EQ(std::nullopt, platform::read_host_file(unreadable)) << unreadable;
    EXPECT_EQ(std::nullopt, platform::read_host_line(unreadable)) << unreadable;
  }
  // The listing is sorted and includes folders and pipes, not only regular files. Listing a
  // regular file or a missing path gives an empty list rather than an error.
  EXPECT_EQ((std::vector<std::string>{"a", "empty", "folder", "nul", "pipe"}),
            platform::list_host_directory("/"));
  EXPECT_TRUE(platform::list_host_directory("/a").empty());
  EXPECT_TRUE(platform::list_host_directory("/missing").empty());
}

// Reading up to a mark stops soon after it, finds a mark that straddles two
// reads, and reads everything when the mark is missing.
TEST(HostFilesTest, ReadUntilStopsAfterTheMark) {
  // One tree serves every case; each pass overwrites "/f".
  HostTree tree;
  // The long tail makes each file far longer than any single read, so stopping early shows in the
  // returned size.
  const std::string tail(20000, 'x');
  struct Case {
    const char* what;
    std::string content;
    // The offset of the first "\n\n" in content.
    size_t mark_at;  // npos: no mark
  };
  // The second case puts the newlines at bytes 2047 and 2048, so a read that ends at byte 2048
  // splits the mark. The third ends the file exactly on the mark. The empty case must still
  // succeed.
  const Case kCases[] = {
      {"mark early", "ab\n\n" + tail, 2},
      {"mark across two reads", std::string(2047, 'a') + "\n\n" + tail, 2047},
      {"mark at the very end", std::string(3000, 'a') + "\n\n", 3000},
      {"no mark", "a\nb\n" + tail, std::string::npos},
      {"empty", "", std::string::npos},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    tree.write("/f", c.content);
    std::optional<std::string> text =
        platform::read_host_file_until("/f", "\n\n");
    // Every case here is a regular file, so each must read, even the empty one.
    ASSERT_TRUE(text.has_value());
    if (c.mark_at == std::string::npos) {
      EXPECT_EQ(c.content, *text);
    } else {
      // The mark is found where it was written, and the text is a prefix of the file. The read
      // stops less than 4096 bytes past the mark's end: with the mark at 2, at most 4099 of the
      // 20004 bytes.
      EXPECT_EQ(c.mark_at, text->find("\n\n"));
      EXPECT_EQ(c.content.substr(0, text->size()), *text);
      EXPECT_LT(text->size(), c.mark_at + 2 + 4096);
    }
  }
  // The FIFO and the missing path are refused, as with the other readers.
  tree.make_pipe("/pipe");
  EXPECT_EQ(std::nullopt, platform::read_host_file_until("/pipe", "\n\n"));
  EXPECT_EQ(std::nullopt, platform::read_host_file_until("/missing", "\n\n"));
}

// A small hybrid machine whose every answer is known: two online CPUs, one
// core of two threads in one package, cpu0 a performance core and cpu1 an
// efficiency core, caches, a base frequency, two online memory blocks, a
// product name.
void write_machine(HostTree& tree) {
  // Two processor blocks, each ended by a blank line, both at 1000 MHz. Their flags carry
  // hypervisor and avx512f but not aperfmperf.
  tree.write("/proc/cpuinfo",
             "processor\t: 0\nsiblings\t: 2\ncpu MHz\t\t: 1000.000\n"
             "flags\t\t: fpu hypervisor avx512f\n\n"
             "processor\t: 1\nsiblings\t: 2\ncpu MHz\t\t: 1000.000\n"
             "flags\t\t: fpu hypervisor avx512f\n\n");
  // MemTotal 262000 kB is the fallback memory size when the memory blocks give no answer.
  tree.write("/proc/meminfo", "MemTotal:         262000 kB\nMemFree: 1 kB\n");
  const std::string cpus = "/sys/devices/system/cpu";
  // "0-1" makes hw.logicalcpu 2.
  tree.write(cpus + "/online", "0-1\n");
  for (int cpu = 0; cpu < 2; ++cpu) {
    const std::string dir = cpus + "/cpu" + std::to_string(cpu);
    // Both CPUs name the same thread and package sets: one core, one package, so hw.physicalcpu is
    // 1 and hw.packages 1.
    tree.write(dir + "/topology/thread_siblings_list", "0-1\n");
    tree.write(dir + "/topology/package_cpus_list", "0-1\n");
    // Level, type and size per cache index. "2M" must read as 2048 K, the same number of bytes as
    // the test's 2048 * K.
    const char* const kCaches[][3] = {{"1", "Data", "48K"},
                                      {"1", "Instruction", "32K"},
                                      {"2", "Unified", "2M"},
                                      {"3", "Unified", "8192K"}};
    for (int index = 0; index < 4; ++index) {
      const std::string cache = dir + "/cache/index" + std::to_string(index);
      tree.write(cache + "/level", std::string(kCaches[index][0]) + "\n");
      tree.write(cache + "/type", std::string(kCaches[index][1]) + "\n");
      tree.write(cache + "/size", std::string(kCaches[index][2]) + "\n");
    }
  }
  // Only cpu0 has a base frequency, in kHz: 2000000 kHz gives hw.cpufrequency 2000000000 Hz,
  // taking precedence over the cpuinfo 1000 MHz.
  tree.write(cpus + "/cpu0/cpufreq/base_frequency", "2000000\n");
  // These two lists make cpu0 performance level 0 and cpu1 level 1.
  tree.write("/sys/devices/cpu_core/cpus", "0\n");
  tree.write("/sys/devices/cpu_atom/cpus", "1\n");
  // The block size is hex text. Only memory0 and memory7 exist and both are online, so memory is
  // two blocks (2 * kBlock), not eight.
  tree.write("/sys/devices/system/memory/block_size_bytes", "8000000\n");
  tree.write("/sys/devices/system/memory/memory0/online", "1\n");
  tree.write("/sys/devices/system/memory/memory7/online", "1\n");
  tree.write("/sys/class/dmi/id/product_name", "Board\n");
}

// Paths that several cases below spoil.
const char kCpu0Data[] = "/sys/devices/system/cpu/cpu0/cache/index0/size";
const char kOnline[] = "/sys/devices/system/cpu/online";
const char kBase[] = "/sys/devices/system/cpu/cpu0/cpufreq/base_frequency";
const char kBlockSize[] = "/sys/devices/system/memory/block_size_bytes";
const char kProduct[] = "/sys/class/dmi/id/product_name";

// The expected answers are encoded by the layer's own encoders, so they compare byte for byte with
// sysctl_raw.
std::optional<std::string> u32(uint32_t value) {
  return sysctl_bytes_u32(value);
}
std::optional<std::string> u64(uint64_t value) {
  return sysctl_bytes_u64(value);
}
std::optional<std::string> text(const std::string& value) {
  return sysctl_bytes_text(value);
}

// One spoiled file and its effect: spoil runs on a fresh copy of write_machine's tree. name is the
// sysctl read afterwards, and nullopt means that name must read as missing.
struct SpoiledCase {
  const char* what;
  std::function<void(HostTree&)> spoil;
  const char* name;
  std::optional<std::string> expected;
};

// Path and content are captured by value, so the lambda keeps its own copies after the table row's
// temporaries are gone.
std::function<void(HostTree&)> writes(std::string path, std::string content) {
  return [=](HostTree& tree) { tree.write(path, content); };
}
std::function<void(HostTree&)> removes(std::string path) {
  return [=](HostTree& tree) { tree.remove(path); };
}
// A folder where the file should be: unreadable as a file even for root.
std::function<void(HostTree&)> unreadable(std::string path) {
  // The file goes first, so the folder takes its exact place.
  return [=](HostTree& tree) {
    tree.remove(path);
    tree.make_folder(path);
  };
}

// The first eight rows pin the unspoiled answers. Sizes with units must fit 32 bits, so "4G"
// fails, and a unit alone, no unit, "KB", a sign or an empty file fail too. Overlapping online
// ranges collapse, so "0-65535,8-11,0-65535,0" counts 65536. With the online file absent, the
// count falls back to cpuinfo's two processors. smt/active "0" forces one thread per core, giving
// 2, while "1" or the malformed "00" leave the sibling count of 1.
TEST(SpoiledTreeTest, AnswersAreMissingOrTheRulesText) {
  // With the fake processor, hw.cpufrequency depends only on the tree, never on the machine
  // running the test.
  platform::ScopedFakeCpu cpu;  // no CPUID leaf 0x16, whatever the host's
  // One processor block with no hypervisor or aperfmperf flag. The "cpu MHz without flags" case
  // captures it by copy.
  const std::string cpuinfo_without_aperf =
      "processor\t: 0\ncpu MHz\t\t: 1000.000\nflags\t\t: fpu\n";
  const SpoiledCase kCases[] = {
      // The unspoiled machine.
      {"nothing", [](HostTree&) {}, "hw.perflevel0.l1dcachesize", u32(48 * K)},
      {"nothing", [](HostTree&) {}, "hw.perflevel1.l2cachesize", u32(2048 * K)},
      {"nothing", [](HostTree&) {}, "hw.logicalcpu", u32(2)},
      {"nothing", [](HostTree&) {}, "hw.physicalcpu", u32(1)},
      {"nothing", [](HostTree&) {}, "hw.cpufrequency", u64(2000000000)},
      {"nothing", [](HostTree&) {}, "hw.memsize", u64(2 * kBlock)},
      {"nothing", [](HostTree&) {}, "hw.model", text("Board")},
      {"nothing", [](HostTree&) {}, "machdep.cpu.logical_per_package", u32(2)},
      // Cache sizes.
      {"size without unit", writes(kCpu0Data, "48\n"),
       "hw.perflevel0.l1dcachesize", std::nullopt},
      {"unit alone", writes(kCpu0Data, "K\n"), "hw.perflevel0.l1dcachesize",
       std::nullopt},
      {"unknown unit", writes(kCpu0Data, "48KB\n"),
       "hw.perflevel0.l1dcachesize", std::nullopt},
      {"negative size", writes(kCpu0Data, "-48K\n"),
       "hw.perflevel0.l1dcachesize", std::nullopt},
      {"empty size", writes(kCpu0Data, ""), "hw.perflevel0.l1dcachesize",
       std::nullopt},
      {"size past 64 bits", writes(kCpu0Data, "99999999999999999999K\n"),
       "hw.perflevel0.l1dcachesize", std::nullopt},
      {"size past 32 bits", writes(kCpu0Data, "4G\n"),
       "hw.perflevel0.l1dcachesize", std::nullopt},
      {"size unreadable", unreadable(kCpu0Data), "hw.perflevel0.l1dcachesize",
       std::nullopt},
      {"level malformed",
       writes("/sys/devices/system/cpu/cpu0/cache/index0/level", "one\n"),
       "hw.perflevel0.l1dcachesize", std::nullopt},
      // CPU lists.
      {"online open range", writes(kOnline, "0-\n"), "hw.logicalcpu",
       std::nullopt},
      {"online open range", writes(kOnline, "0-\n"), "hw.physicalcpu",
       std::nullopt},
      {"online reversed", writes(kOnline, "1-0\n"), "hw.packages",
       std::nullopt},
      {"online empty", writes(kOnline, "\n"), "hw.logicalcpu", std::nullopt},
      {"online trailing comma", writes(kOnline, "0-1,\n"), "hw.logicalcpu",
       std::nullopt},
      {"online unreadable", unreadable(kOnline), "hw.logicalcpu", std::nullopt},
      {"online repeats and overlaps its ranges",
       writes(kOnline, "0-65535,8-11,0-65535,0\n"), "hw.logicalcpu",
       u32(65536)},
      {"online past the CPU bound", writes(kOnline, "0-1,65536\n"),
       "hw.logicalcpu", std::nullopt},
      {"online absent", removes(kOnline), "hw.logicalcpu", u32(2)},  // cpuinfo
      // Topology lists: each core and package is read through its first
      // CPU, so a list of a CPU already covered is never read.
      {"siblings open range",
       writes("/sys/devices/system/cpu/cpu0/topology/thread_siblings_list",
              "0-\n"),
       "hw.physicalcpu", std::nullopt},
      {"siblings absent",
       removes("/sys/devices/system/cpu/cpu0/topology/thread_siblings_list"),
       "hw.physicalcpu", std::nullopt},
      {"siblings of a covered CPU absent",
       removes("/sys/devices/system/cpu/cpu1/topology/thread_siblings_list"),
       "hw.physicalcpu", u32(1)},
      {"siblings split",
       [](HostTree& tree) {
         // Each CPU is its own core, so hw.physicalcpu counts two.
         const std::string cpus = "/sys/devices/system/cpu";
         tree.write(cpus + "/cpu0/topology/thread_siblings_list", "0\n");
         tree.write(cpus + "/cpu1/topology/thread_siblings_list", "1\n");
       },
       "hw.physicalcpu", u32(2)},
      {"no core with two threads online",
       writes("/sys/devices/system/cpu/smt/active", "0\n"), "hw.physicalcpu",
       u32(2)},
      {"a core with two threads online",
       writes("/sys/devices/system/cpu/smt/active", "1\n"), "hw.physicalcpu",
       u32(1)},
      {"thread state malformed",
       writes("/sys/devices/system/cpu/smt/active", "00\n"), "hw.physicalcpu",
       u32(1)},
      {"package list malformed",
       writes("/sys/devices/system/cpu/cpu0/topology/package_cpus_list",
              "zero\n"),
       "hw.packages", std::nullopt},
      {"package list empty",
       writes("/sys/devices/system/cpu/cpu0/topology/package_cpus_list", "\n"),
       "hw.packages", std::nullopt},
      {"package list under its old name",
       [](HostTree& tree) {
         // Only the older name is left. Both CPUs name the same set, so there is one package.
         const std::string cpus = "/sys/devices/system/cpu";
         for (const char* cpu : {"/cpu0", "/cpu1"}) {
           tree.remove(cpus + cpu + "/topology/package_cpus_list");
           tree.write(cpus + cpu + "/topology/core_siblings_list", "0\n");
         }
       },
       "hw.packages", u32(1)},
      {"package lists under both names absent",
       removes("/sys/devices/system/cpu/cpu0/topology/package_cpus_list"),
       "hw.packages", std::nullopt},
      {"package list unreadable, old name present",
       [](HostTree& tree) {
         // A present but unreadable package_cpus_list is not replaced by the older name:
         // hw.packages is missing. The fallback applies only when the newer file is absent.
         const std::string topology = "/sys/devices/system/cpu/cpu0/topology";
         tree.remove(topology + "/package_cpus_list");
         tree.make_folder(topology + "/package_cpus_list");
         tree.write(topology + "/core_siblings_list", "0-1\n");
       },
       "hw.packages", std::nullopt},
      {"core list open range", writes("/sys/devices/cpu_core/cpus", "0-\n"),
       "hw.nperflevels", std::nullopt},
      {"core list open range", writes("/sys/devices/cpu_core/cpus", "0-\n"),
       "hw.perflevel0.logicalcpu", std::nullopt},
      {"core type offline", writes("/sys/devices/cpu_atom/cpus", "5\n"),
       "hw.nperflevels", std::nullopt},
      {"siblings count 0",
       writes("/proc/cpuinfo", "processor\t: 0\nsiblings\t: 0\n"),
       "machdep.cpu.logical_per_package", std::nullopt},
      // Frequencies.
      {"base frequency 0", writes(kBase, "0\n"), "hw.cpufrequency",
       std::nullopt},
      {"base frequency with unit", writes(kBase, "2.0GHz\n"), "hw.cpufrequency",
       std::nullopt},
      {"base frequency empty", writes(kBase, ""), "hw.cpufrequency",
       std::nullopt},
      {"base frequency absent", removes(kBase), "hw.cpufrequency",
       u64(1000000000)},
      {"base frequency unreadable", unreadable(kBase), "hw.cpufrequency",
       std::nullopt},
      {"cpu MHz 0",
       [](HostTree& tree) {
         // Without a base frequency, a cpu MHz of zero is not taken as a clock.
         tree.remove(kBase);
         tree.write("/proc/cpuinfo",
                    "processor\t: 0\ncpu MHz\t\t: 0.000\nflags\t\t: fpu\n");
       },
       "hw.cpufrequency", std::nullopt},
      {"cpu MHz malformed",
       [](HostTree& tree) {
         // A non-numeric cpu MHz gives no answer; the tree offers no other source.
         tree.remove(kBase);
         tree.write("/proc/cpuinfo",
                    "processor\t: 0\ncpu MHz\t\t: fast\nflags\t\t: fpu\n");
       },
       "hw.cpufrequency", std::nullopt},
      {"cpu MHz beside aperfmperf",
       [](HostTree& tree) {
         // With aperfmperf in the flags and no hypervisor, the cpu MHz line is not trusted as the
         // nominal clock, so the answer is missing.
         tree.remove(kBase);
         tree.write("/proc/cpuinfo",
                    "processor\t: 0\ncpu MHz\t\t: 1000.000\nflags\t\t: fpu "
                    "aperfmperf\n");
       },
       "hw.cpufrequency", std::nullopt},
      {"cpu MHz without flags",
       [=](HostTree& tree) {
         // No aperfmperf flag, so cpu MHz 1000.000 becomes 1000000000 Hz.
         tree.remove(kBase);
         tree.write("/proc/cpuinfo", cpuinfo_without_aperf);
       },
       "hw.cpufrequency", u64(1000000000)},
      // Memory.
      {"block size malformed", writes(kBlockSize, "zz\n"), "hw.memsize",
       std::nullopt},
      {"block size 0", writes(kBlockSize, "0\n"), "hw.memsize", std::nullopt},
      // Blocks that give no answer leave it to MemTotal.
      {"block size absent", removes(kBlockSize), "hw.memsize",
       u64(262000 * K)},
      {"block size unreadable", unreadable(kBlockSize), "hw.memsize",
       u64(262000 * K)},
      {"block size unreadable, no blocks",
       [](HostTree& tree) {
         // The memory folder is gone and block_size_bytes is a folder: the size comes from
         // MemTotal, 262000 * 1024 = 268288000 bytes.
         tree.remove("/sys/devices/system/memory");
         tree.make_folder(kBlockSize);
       },
       "hw.memsize", u64(262000 * K)},
      {"block size alone",
       [](HostTree& tree) {
         // A block size with no blocks to count gives no answer of its own, so MemTotal is used.
         tree.remove("/sys/devices/system/memory/memory0");
         tree.remove("/sys/devices/system/memory/memory7");
       },
       "hw.memsize", u64(262000 * K)},
      {"no block state readable",
       [](HostTree& tree) {
         // Neither block state can be read (one absent, one a folder), so no block counts and
         // MemTotal answers. Contrast the all-offline case, where states are read and no fallback
         // happens.
         tree.remove("/sys/devices/system/memory/memory0/online");
         tree.remove("/sys/devices/system/memory/memory7/online");
         tree.make_folder("/sys/devices/system/memory/memory7/online");
       },
       "hw.memsize", u64(262000 * K)},
      {"block size absent, MemTotal malformed",
       [](HostTree& tree) {
         // Without a block size, a malformed MemTotal leaves no source at all.
         tree.remove(kBlockSize);
         tree.write("/proc/meminfo", "MemTotal:         26x000 kB\n");
       },
       "hw.memsize", std::nullopt},
      {"blocks overflow", writes(kBlockSize, "ffffffffffffffff\n"),
       "hw.memsize", std::nullopt},
      {"blocks all offline",
       [](HostTree& tree) {
         // Both "0" and an empty file count as offline. Since both states were read, the answer is
         // missing rather than MemTotal.
         tree.write("/sys/devices/system/memory/memory0/online", "0\n");
         tree.write("/sys/devices/system/memory/memory7/online", "");
       },
       "hw.memsize", std::nullopt},
      {"block state unreadable",
       unreadable("/sys/devices/system/memory/memory7/online"), "hw.memsize",
       u64(kBlock)},
      {"no memory blocks", removes("/sys/devices/system/memory"), "hw.memsize",
       u64(262000 * K)},
      {"MemTotal without unit",
       [](HostTree& tree) {
         // MemTotal must carry its kB unit.
         tree.remove("/sys/devices/system/memory");
         tree.write("/proc/meminfo", "MemTotal:         262000\n");
       },
       "hw.memsize", std::nullopt},
      {"MemTotal in MB",
       [](HostTree& tree) {
         // Any unit other than kB is rejected.
         tree.remove("/sys/devices/system/memory");
         tree.write("/proc/meminfo", "MemTotal:         262 MB\n");
       },
       "hw.memsize", std::nullopt},
      {"MemTotal malformed",
       [](HostTree& tree) {
         // A letter among the digits rejects the line.
         tree.remove("/sys/devices/system/memory");
         tree.write("/proc/meminfo", "MemTotal:         26x000 kB\n");
       },
       "hw.memsize", std::nullopt},
      {"meminfo unreadable",
       [](HostTree& tree) {
         // No blocks and meminfo a folder: hw.memsize has no source left.
         tree.remove("/sys/devices/system/memory");
         tree.remove("/proc/meminfo");
         tree.make_folder("/proc/meminfo");
       },
       "hw.memsize", std::nullopt},
      // Firmware texts.
      {"trailing blanks", writes(kProduct, "  Board \t \r\n"), "hw.model",
       text("  Board")},
      {"non-printable bytes",
       writes(kProduct,
              "Bo\x01"
              "ard\x7f\xc3\xa9\n"),
       "hw.model", text("Bo?ard???")},
      {"NUL inside", writes(kProduct, std::string("Board\0junk\n", 11)),
       "hw.model", text("Board")},
      {"only blanks", writes(kProduct, "   \n"), "hw.model", std::nullopt},
      {"empty name", writes(kProduct, ""), "hw.model", std::nullopt},
      {"name unreadable", unreadable(kProduct), "hw.model", std::nullopt},
      {"name is a pipe",
       [](HostTree& tree) {
         // A FIFO in the product name's place reads as missing, like the folder case above it.
         tree.remove(kProduct);
         tree.make_pipe(kProduct);
       },
       "hw.model", std::nullopt},
      // The kernel's processor table.
      {"cpuinfo unreadable", unreadable("/proc/cpuinfo"), "hw.optional.avx512f",
       std::nullopt},
      {"flag as a prefix",
       writes("/proc/cpuinfo", "flags\t\t: avx512fx avx512\n"),
       "hw.optional.avx512f", u32(0)},
  };
  // Each case gets a fresh tree, so no spoil carries into the next case. The trace names both the
  // case and the sysctl.
  for (const SpoiledCase& c : kCases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.name);
    HostTree tree;
    write_machine(tree);
    c.spoil(tree);
    EXPECT_EQ(c.expected, platform::sysctl_raw(c.name));
  }
}

// Most names read only the first processor's lines; a line that the first
// processor lacks is still found further down, and the processor count
// covers the whole file.
TEST(SpoiledTreeTest, CpuInfoBeyondTheFirstProcessor) {
  // The fake processor keeps CPUID out of hw.cpufrequency.
  platform::ScopedFakeCpu cpu;  // no CPUID leaf 0x16, whatever the host's
  HostTree tree;
  write_machine(tree);
  // With the online list and base frequency gone, hw.logicalcpu and hw.cpufrequency must come from
  // cpuinfo.
  tree.remove("/sys/devices/system/cpu/online");
  tree.remove("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency");
  // The first processor lists only fpu, so hw.optional.avx512f is 0 even though every later
  // processor has it.
  std::string cpuinfo = "processor\t: 0\nflags\t\t: fpu\n\n";
  // Processor n carries "siblings : n" and 100 blanks. This makes the file several kilobytes long,
  // so the last processor's lines lie well past the start.
  for (int cpu = 1; cpu < 40; ++cpu) {
    cpuinfo += "processor\t: " + std::to_string(cpu) +
               "\nflags\t\t: fpu avx512f\nsiblings\t: " + std::to_string(cpu) +
               "\n" + std::string(100, ' ') + "\n\n";
  }
  // Only processor 40 has cpu MHz: 1500.5 MHz gives 1500500000 Hz. The processor count runs from 0
  // to 40, giving 41.
  tree.write("/proc/cpuinfo", cpuinfo + "processor\t: 40\ncpu MHz\t: 1500.5\n");
  EXPECT_EQ(u32(0), platform::sysctl_raw("hw.optional.avx512f"));
  // The first processor has no siblings line, so processor 1's value of 1 is the one found.
  EXPECT_EQ(u32(1), platform::sysctl_raw("machdep.cpu.logical_per_package"));
  EXPECT_EQ(u64(1500500000), platform::sysctl_raw("hw.cpufrequency"));
  EXPECT_EQ(u32(41), platform::sysctl_raw("hw.logicalcpu"));
}

// /proc/cpuinfo is read again on every call, under whichever root is
// installed.
TEST(SpoiledTreeTest, CpuInfoIsReadAgainWhenItChanges) {
  HostTree tree;
  write_machine(tree);
  EXPECT_EQ(u32(2), platform::sysctl_raw("machdep.cpu.logical_per_package"));
  // The next read must see the new siblings value, not a remembered one.
  tree.write("/proc/cpuinfo", "processor\t: 0\nsiblings\t: 4\n");
  EXPECT_EQ(u32(4), platform::sysctl_raw("machdep.cpu.logical_per_package"));
  {
    // A second tree, while it lives, takes over as the root, so its cpuinfo answers.
    HostTree other;
    write_machine(other);
    other.write("/proc/cpuinfo", "processor\t: 0\nsiblings\t: 8\n");
    EXPECT_EQ(u32(8), platform::sysctl_raw("machdep.cpu.logical_per_package"));
  }
  // After the inner tree ends, the first tree's root is back; cpuinfo there is now a folder.
  tree.remove("/proc/cpuinfo");
  tree.make_folder("/proc/cpuinfo");
  // Without the file: the size of cpu0's package.
  EXPECT_EQ(u32(2), platform::sysctl_raw("machdep.cpu.logical_per_package"));
}

// Linear search for the first node of that class; nullptr when none matches.
const platform::RegistryNode* find_class(const platform::Registry& registry,
                                         const std::string& class_name) {
  for (int i = 0; i < registry.size(); ++i) {
    if (registry.node(i).class_name == class_name)
      return &registry.node(i);
  }
  return nullptr;
}

// Interfaces, routes, PCI devices and the firmware table, each with unreadable or malformed files:
// bad entries are left out and the rest still built.
TEST(SpoiledTreeTest, RegistrySkipsWhatItCannotRead) {
  HostTree tree;
  auto add_interface = [&](const std::string& name, const std::string& type,
                           const std::string& address) {
    tree.write("/sys/class/net/" + name + "/type", type);
    tree.write("/sys/class/net/" + name + "/address", address);
  };
  // Only "good" is a full set of six two-digit hex octets joined by colons, with type exactly "1".
  // Every other interface is left out.
  add_interface("good", "1\n", "02:42:ac:11:00:02\n");
  add_interface("short", "1\n", "02:42:ac:11:00\n");
  add_interface("long", "1\n", "02:42:ac:11:00:02:03\n");
  add_interface("baddigit", "1\n", "02:42:ac:11:00:0g\n");
  add_interface("signed", "1\n", "-2:42:ac:11:00:02\n");
  add_interface("colons", "1\n", "02-42-ac-11-00-02\n");
  add_interface("type", "1x\n", "02:42:ac:11:00:03\n");
  add_interface("emptytype", "", "02:42:ac:11:00:04\n");
  // The address path is a folder, so this interface cannot be read either.
  tree.make_folder("/sys/class/net/noaddress");
  tree.write("/sys/class/net/noaddress/type", "1\n");
  tree.make_folder("/sys/class/net/noaddress/address");
  // A default route whose flags are malformed, then a short line.
  tree.write("/proc/net/route",
             "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
             "good\t00000000\t010200C0\tzz\t0\t0\t0\t00000000\n"
             "good\t00000000\n");
  // Only the first line of the class file is read.
  tree.write("/sys/bus/pci/devices/0000:00:01.0/class", "0x03000\n0x02\n");
  // A class that cannot be parsed, or a class path that is a folder, gives no IOPCIDevice node:
  // only two nodes reach the model list.
  tree.write("/sys/bus/pci/devices/0000:00:02.0/class", "garbage\n");
  tree.make_folder("/sys/bus/pci/devices/0000:00:03.0/class");
  // A display controller with a vendor but an unreadable device file. With pci.ids a folder, the
  // vendor name still appears, and the device reads as 0000.
  tree.write("/sys/bus/pci/devices/0000:00:04.0/class", "0x030000\n");
  tree.write("/sys/bus/pci/devices/0000:00:04.0/vendor", "0x10de\n");
  tree.make_folder("/sys/bus/pci/devices/0000:00:04.0/device");
  tree.make_folder("/usr/share/misc/pci.ids");
  // With the DMI table a folder, no AppleSMBIOS node is made.
  tree.make_folder("/sys/firmware/dmi/tables/DMI");

  // The registry is returned owned, so it is freed at the end of the test.
  std::unique_ptr<platform::Registry> registry =
      platform::build_host_registry();
  EXPECT_EQ(nullptr, find_class(*registry, "AppleSMBIOS"));
  std::vector<std::string> interfaces;
  std::vector<std::string> models;
  for (int i = 0; i < registry->size(); ++i) {
    const platform::RegistryNode& node = registry->node(i);
    if (node.class_name == "IOEthernetInterface") {
      interfaces.push_back(platform::CFStringGetStdString(
          static_cast<platform::CFStringRef>(platform::CFDictionaryGetValue(
              node.properties, platform::CFSTR("BSD Name")))));
      // The default route's flags are malformed and the next line is short, so no interface is
      // marked primary.
      EXPECT_EQ(platform::kCFBooleanFalse,
                platform::CFDictionaryGetValue(
                    node.properties, platform::CFSTR("IOPrimaryInterface")));
    }
    if (node.class_name == "IOPCIDevice") {
      auto model =
          static_cast<platform::CFDataRef>(platform::CFDictionaryGetValue(
              node.properties, platform::CFSTR("model")));
      // The model data is read as a C string, relying on it ending in a NUL.
      models.push_back(model == nullptr
                           ? "no model"
                           : reinterpret_cast<const char*>(
                                 platform::CFDataGetBytePtr(model)));
    }
  }
  EXPECT_EQ(std::vector<std::string>{"good"}, interfaces);
  // 00:01.0 reads as class 0x003000 (its first line), not a display; the
  // display controller whose device file cannot be read gets device 0.
  EXPECT_EQ((std::vector<std::string>{
                "no model", "NVIDIA VGA compatible controller [10de:0000]"}),
            models);
}

TEST(SpoiledTreeTest, ThermalZonesThatCannotBeReadAreNominal) {
  struct ZoneCase {
    const char* what;
    std::function<void(HostTree&)> spoil;
    platform::ProcessInfoThermalState expected;
  };
  // Baseline: 96000 is past the passive 80000 and the hot 95000 trips but below the critical
  // 110000, giving Serious. Unreadable, malformed, empty or negative temperatures give Nominal. A
  // bad first trip still leaves the hot trip, so the state stays Serious. A bad second trip, an
  // unknown type ("HOT": case matters) or a hot trip at 0 drop the hot trip, leaving passive's
  // Fair. A trailing blank on "hot" is trimmed.
  const std::string zone = "/sys/class/thermal/thermal_zone0";
  const ZoneCase kCases[] = {
      {"nothing", [](HostTree&) {}, platform::kProcessInfoThermalStateSerious},
      {"temperature unreadable", unreadable(zone + "/temp"),
       platform::kProcessInfoThermalStateNominal},
      {"temperature malformed", writes(zone + "/temp", "hot\n"),
       platform::kProcessInfoThermalStateNominal},
      {"temperature empty", writes(zone + "/temp", ""),
       platform::kProcessInfoThermalStateNominal},
      {"below zero", writes(zone + "/temp", "-5000\n"),
       platform::kProcessInfoThermalStateNominal},
      {"first trip malformed", writes(zone + "/trip_point_0_temp", "x\n"),
       platform::kProcessInfoThermalStateSerious},
      {"second trip malformed", writes(zone + "/trip_point_1_temp", "95C\n"),
       platform::kProcessInfoThermalStateFair},
      {"type with blanks", writes(zone + "/trip_point_1_type", "hot  \n"),
       platform::kProcessInfoThermalStateSerious},
      {"type unknown", writes(zone + "/trip_point_1_type", "HOT\n"),
       platform::kProcessInfoThermalStateFair},
      {"trip at 0", writes(zone + "/trip_point_1_temp", "0\n"),
       platform::kProcessInfoThermalStateFair},
      {"zone folder is a file",
       [=](HostTree& tree) {
         tree.remove(zone);
         tree.write(zone, "1\n");
       },
       platform::kProcessInfoThermalStateNominal},
  };
  // A fresh tree per case; thermalState must read it anew each time, since the answers differ case
  // by case.
  for (const ZoneCase& c : kCases) {
    SCOPED_TRACE(c.what);
    HostTree tree;
    tree.write(zone + "/temp", "96000\n");
    tree.write(zone + "/trip_point_0_temp", "80000\n");
    tree.write(zone + "/trip_point_0_type", "passive\n");
    tree.write(zone + "/trip_point_1_temp", "95000\n");
    tree.write(zone + "/trip_point_1_type", "hot\n");
    tree.write(zone + "/trip_point_2_temp", "110000\n");
    tree.write(zone + "/trip_point_2_type", "critical\n");
    c.spoil(tree);
    EXPECT_EQ(c.expected, platform::ProcessInfo::processInfo()->thermalState());
  }
}

// Random bytes in every file the layer reads: no answer may crash or throw.
TEST(SpoiledTreeTest, GarbageInEveryFileIsSafe) {
  // Every file the layer reads for sysctls, the registry and the thermal state.
  const char* const kFiles[] = {
      "/proc/cpuinfo",
      "/proc/meminfo",
      "/proc/net/route",
      "/sys/devices/system/cpu/online",
      "/sys/devices/system/cpu/smt/active",
      "/sys/devices/system/cpu/cpu0/topology/thread_siblings_list",
      "/sys/devices/system/cpu/cpu0/topology/core_siblings_list",
      "/sys/devices/system/cpu/cpu0/topology/package_cpus_list",
      "/sys/devices/system/cpu/cpu0/cache/index0/level",
      "/sys/devices/system/cpu/cpu0/cache/index0/type",
      "/sys/devices/system/cpu/cpu0/cache/index0/size",
      "/sys/devices/system/cpu/cpu0/cpufreq/base_frequency",
      "/sys/devices/system/memory/block_size_bytes",
      "/sys/devices/system/memory/memory0/online",
      "/sys/devices/cpu_core/cpus",
      "/sys/devices/cpu_atom/cpus",
      "/sys/class/dmi/id/product_name",
      "/sys/firmware/dmi/tables/DMI",
      "/sys/bus/pci/devices/0000:00:00.0/class",
      "/sys/bus/pci/devices/0000:00:00.0/vendor",
      "/sys/bus/pci/devices/0000:00:00.0/device",
      "/usr/share/misc/pci.ids",
      "/sys/class/net/eth0/type",
      "/sys/class/net/eth0/address",
      "/sys/class/thermal/thermal_zone0/temp",
      "/sys/class/thermal/thermal_zone0/trip_point_0_temp",
      "/sys/class/thermal/thermal_zone0/trip_point_0_type",
  };
  // Bytes that matter to the parsers, most often.
  static const char kBytes[] = "0123456789-,:. \t\nKMGxabf\0\xff";
  // The size drops only the literal's closing terminator, so the NUL inside the alphabet stays a
  // possible byte.
  const std::string kAlphabet(kBytes, sizeof(kBytes) - 1);
  // A fixed seed writes the same bytes on every run, so a failure can be repeated.
  uint32_t state = 7;
  auto next = [&state] {
    // A linear congruential step. The shift drops the low bits, which repeat over short periods in
    // such a generator.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  // Forty different trees, each written fresh.
  for (int round = 0; round < 40; ++round) {
    HostTree tree;
    for (const char* file : kFiles) {
      // Contents from 0 to 23 bytes long, so empty files are covered too.
      std::string content(next() % 24, '\0');
      for (char& c : content)
        c = kAlphabet[next() % kAlphabet.size()];
      tree.write(file, content);
    }
    // Answers are ignored: the test passes if every call returns without crashing or throwing.
    for (const char* name : testing_support::kHostSysctlNames)
      platform::sysctl_raw(name);
    platform::build_host_registry();
    platform::ProcessInfo::processInfo()->thermalState();
  }
}

}  // namespace
