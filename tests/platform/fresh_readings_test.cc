// Every machine read asks the machine again: a procfs file whose stat
// never changes, sysfs lists that change between calls, CPUID on the
// calling thread. Only a machine probe shares its first readings, on its
// own thread and until it ends. Also the CPU lists whose ranges repeat.
#include "platform/probe.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "platform/host_files.h"
#include "platform/sysctl.h"
#include "support/host_tree.h"

namespace {

using platform::CpuidRegisters;
using platform::ScopedFakeCpu;
using platform::ScopedMachineProbe;
using testing_support::HostTree;

std::optional<std::string> u32(uint32_t value) {
  return platform::sysctl_bytes_u32(value);
}

std::optional<std::string> siblings() {
  return platform::sysctl_raw("machdep.cpu.logical_per_package");
}

std::optional<std::string> logical_cpus() {
  return platform::sysctl_raw("hw.logicalcpu");
}

// The calling thread's name, set for a test and restored afterwards.
class ScopedThreadName {
 public:
  ScopedThreadName() { prctl(PR_GET_NAME, saved_); }
  ~ScopedThreadName() { prctl(PR_SET_NAME, saved_); }
  ScopedThreadName(const ScopedThreadName&) = delete;
  ScopedThreadName& operator=(const ScopedThreadName&) = delete;

  void set(const char* name) { ASSERT_EQ(0, prctl(PR_SET_NAME, name)); }

 private:
  char saved_[17] = {};
};

// /proc/cpuinfo is a procfs file: its size, times and inode stay the same
// while its text changes. The thread's name file is one too, and its text
// ("siblings:4") reads as a cpuinfo line.
TEST(FreshReadingsTest, ProcfsFileIsReadAfreshOnEveryCall) {
  HostTree tree;
  tree.make_folder("/proc");
  ASSERT_EQ(0, symlink("/proc/thread-self/comm",
                       tree.path("/proc/cpuinfo").c_str()));
  ScopedThreadName name;
  name.set("siblings:4");
  EXPECT_EQ(u32(4), siblings());
  name.set("siblings:8");
  EXPECT_EQ(u32(8), siblings());
  {
    ScopedMachineProbe probe;
    EXPECT_EQ(u32(8), siblings());
    name.set("siblings:6");
    EXPECT_EQ(u32(8), siblings());
  }
  EXPECT_EQ(u32(6), siblings());
}

// A probe's first readings serve its later reads, nested probes share the
// outer one's, and other threads and later calls read afresh.
TEST(FreshReadingsTest, ProbeSharesReadingsOnItsThreadUntilItEnds) {
  HostTree tree;
  tree.write("/sys/devices/system/cpu/online", "0-1\n");
  tree.write("/proc/cpuinfo", "processor\t: 0\nsiblings\t: 2\n\n");
  EXPECT_EQ(u32(2), logical_cpus());
  tree.write("/sys/devices/system/cpu/online", "0-2\n");
  EXPECT_EQ(u32(3), logical_cpus());
  {
    ScopedMachineProbe probe;
    EXPECT_EQ(ScopedMachineProbe::current(), &probe);
    EXPECT_EQ(u32(3), logical_cpus());
    EXPECT_EQ(u32(2), siblings());
    tree.write("/sys/devices/system/cpu/online", "0-3\n");
    tree.write("/proc/cpuinfo", "processor\t: 0\nsiblings\t: 4\n\n");
    EXPECT_EQ(u32(3), logical_cpus());
    EXPECT_EQ(u32(2), siblings());
    {
      ScopedMachineProbe inner;
      EXPECT_EQ(ScopedMachineProbe::current(), &probe);
      EXPECT_EQ(u32(3), logical_cpus());
    }
    EXPECT_EQ(u32(3), logical_cpus());
    std::optional<std::string> other_thread;
    std::optional<std::string> other_siblings;
    std::thread([&] {
      other_thread = logical_cpus();
      other_siblings = siblings();
    }).join();
    EXPECT_EQ(u32(4), other_thread);
    EXPECT_EQ(u32(4), other_siblings);
  }
  EXPECT_EQ(nullptr, ScopedMachineProbe::current());
  EXPECT_EQ(u32(4), logical_cpus());
  EXPECT_EQ(u32(4), siblings());
  // A new probe takes new readings.
  tree.write("/sys/devices/system/cpu/online", "0-4\n");
  ScopedMachineProbe probe;
  EXPECT_EQ(u32(5), logical_cpus());
}

// Within a probe, a file read whole also serves reads of its start, and
// each root has its own readings.
TEST(FreshReadingsTest, ProbeKeepsEachFileUnderItsRoot) {
  HostTree first;
  first.write("/f", "a\n\nb\n");
  ScopedMachineProbe probe;
  EXPECT_EQ("a\n\nb\n", platform::read_host_file("/f"));
  first.write("/f", "c\n\nd\n");
  EXPECT_EQ("a\n\nb\n", platform::read_host_file_until("/f", "\n\n"));
  EXPECT_EQ("a", platform::read_host_line("/f"));
  {
    HostTree second;
    second.write("/f", "e\n");
    EXPECT_EQ("e", platform::read_host_line("/f"));
  }
  EXPECT_EQ("a", platform::read_host_line("/f"));
}

// CPUID keeps nothing between calls; a probe shares the model leaves it
// has read and nothing else.
TEST(FreshReadingsTest, CpuidSharesOnlyModelLeavesWithinAProbe) {
  ScopedFakeCpu cpu;
  const std::vector<CpuidRegisters> answers = {{1, 0, 0, 0}, {2, 0, 0, 0},
                                               {3, 0, 0, 0}, {4, 0, 0, 0}};
  for (uint32_t leaf : {0x1u, 0x80000002u}) {
    cpu.set_leaf_sequence(leaf, 0, answers);
    EXPECT_EQ(1u, platform::cpuid(leaf, 0).eax);
    EXPECT_EQ(2u, platform::cpuid(leaf, 0).eax);
    {
      ScopedMachineProbe probe;
      EXPECT_EQ(3u, platform::cpuid(leaf, 0).eax);
      EXPECT_EQ(3u, platform::cpuid(leaf, 0).eax);
      // These leaves ignore the sub-leaf.
      EXPECT_EQ(3u, platform::cpuid(leaf, 1).eax);
    }
    EXPECT_EQ(4u, platform::cpuid(leaf, 0).eax);
  }
  // Leaf 2 may answer differently on each pass; leaf 4 and leaf 7 beyond
  // sub-leaf 1 are not model leaves.
  ScopedMachineProbe probe;
  for (auto [leaf, subleaf] : {std::pair{0x2u, 0u}, {0x4u, 0u}, {0x7u, 2u}}) {
    cpu.set_leaf_sequence(leaf, subleaf, answers);
    EXPECT_EQ(1u, platform::cpuid(leaf, subleaf).eax);
    EXPECT_EQ(2u, platform::cpuid(leaf, subleaf).eax);
  }
  cpu.set_leaf_sequence(0x7, 1, answers);
  EXPECT_EQ(1u, platform::cpuid(0x7, 1).eax);
  EXPECT_EQ(1u, platform::cpuid(0x7, 1).eax);
  EXPECT_EQ(0u, platform::cpuid(0x7, 0).eax);
}

// The case: 8 KB of "0-65535," once cost 10 s and 0.5 GB. It runs
// in a child held to two seconds of processor time, far above the
// milliseconds it needs, so that a cost per CPU and range ends the child.
TEST(CpuListTest, RepeatedRangesCostOnlyTheirText) {
  std::string text;
  while (text.size() < 8192)
    text += "0-65535,";
  text += "7";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_core = {0, 0};
    const rlimit two_seconds = {2, 2};
    setrlimit(RLIMIT_CORE, &no_core);
    setrlimit(RLIMIT_CPU, &two_seconds);
    std::optional<std::vector<int>> cpus = platform::parse_cpu_list(text);
    const bool whole = cpus && cpus->size() == 65536 && cpus->front() == 0 &&
                       cpus->back() == 65535;
    _exit(whole ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
