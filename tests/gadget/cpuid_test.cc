#include "base/gadget/cpuid.h"

#include <cpuid.h>
#include <sched.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "support/fake_cpu.h"

namespace {

using platform::CpuidRegisters;
using platform::ScopedFakeCpu;
using testing_support::kLeaf1EcxOSXSAVE;
using testing_support::kXcr0AVX;
using testing_support::kXcr0SSE;

TEST(CpuidTest, LeafWithoutSubleafIsSubleafZero) {
  ScopedFakeCpu cpu({{{0, 0}, {0xD, 1, 2, 3}},
                     {{0, 1}, {9, 9, 9, 9}},
                     {{4, 0}, {0x121, 0x1C0003F, 0x3F, 0}},
                     {{4, 1}, {0x122, 0x1C0003F, 0x3F, 0}}});
  EXPECT_EQ(cpuid(0), cpuid(0, 0));
  EXPECT_EQ(cpuid(0), (CPUIDResult{0xD, 1, 2, 3}));
  // Register order eax, ebx, ecx, edx, and the sub-leaf reaches ECX.
  EXPECT_EQ(cpuid(4, 1), (CPUIDResult{0x122, 0x1C0003F, 0x3F, 0}));
  EXPECT_EQ(cpuid(4, 0).eax, 0x121u);
  // A pair the fake does not hold answers zeros.
  EXPECT_EQ(cpuid(4, 2), CPUIDResult{});
  EXPECT_EQ(cpuid(0x80000000), CPUIDResult{});
}

TEST(CpuidTest, RealProcessorAnswersLeafZeroAlike) {
  // Two real executions; each costs a trap to the hypervisor, so no loop.
  CPUIDResult plain = cpuid(0);
  CPUIDResult with_subleaf = cpuid(0, 0);
  EXPECT_EQ(plain, with_subleaf);
  EXPECT_GT(plain.eax, 0u);
}

// The leaves a machine probe shares answer as the instruction does, and a
// fake installed afterwards still answers in their place.
TEST(CpuidTest, ModelLeavesAnswerAsTheInstruction) {
  struct Kept {
    uint32_t leaf;
    uint32_t subleaf;
    bool ignores_subleaf;
  };
  for (const Kept& k : {Kept{0x0, 0, true}, Kept{0x1, 0, true},
                        Kept{0x7, 0, false}, Kept{0x7, 1, false},
                        Kept{0x80000000, 0, true}, Kept{0x80000002, 0, true},
                        Kept{0x80000003, 0, true},
                        Kept{0x80000004, 0, true}}) {
    SCOPED_TRACE(testing::Message() << std::hex << k.leaf << "." << k.subleaf);
    platform::cpuid(k.leaf, k.subleaf);
    CpuidRegisters direct;
    __cpuid_count(k.leaf, k.subleaf, direct.eax, direct.ebx, direct.ecx,
                  direct.edx);
    CpuidRegisters kept = platform::cpuid(k.leaf, k.subleaf);
    if (k.leaf == 0x1) {
      // The initial APIC ID names whichever core ran the instruction, and
      // the thread may move between the two executions.
      direct.ebx &= 0x00FFFFFF;
      kept.ebx &= 0x00FFFFFF;
    }
    EXPECT_EQ(direct, kept);
    if (k.ignores_subleaf) {
      EXPECT_EQ(platform::cpuid(k.leaf, k.subleaf), platform::cpuid(k.leaf, 1));
    }
    ScopedFakeCpu cpu({{{k.leaf, k.subleaf}, {1, 2, 3, 4}}});
    EXPECT_EQ((CpuidRegisters{1, 2, 3, 4}), platform::cpuid(k.leaf, k.subleaf));
  }
}

// The CPUs this thread may run on; sets it back when destroyed.
class ScopedAffinity {
 public:
  ScopedAffinity() { sched_getaffinity(0, sizeof(saved_), &saved_); }
  ~ScopedAffinity() { sched_setaffinity(0, sizeof(saved_), &saved_); }
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;

  std::vector<int> allowed() const {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) cpus.push_back(cpu);
    }
    return cpus;
  }

  bool pin(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof(one), &one) == 0;
  }

 private:
  cpu_set_t saved_;
};

uint32_t initial_apic_id(uint32_t leaf1_ebx) { return leaf1_ebx >> 24; }

// Each call answers as the instruction does on the CPU that calls: leaf 1's
// initial APIC ID is that CPU's own, whichever CPU asked before.
TEST(CpuidTest, EveryCallAnswersForTheCallingCpu) {
  ScopedAffinity affinity;
  const std::vector<int> cpus = affinity.allowed();
  if (cpus.size() < 2) GTEST_SKIP() << "one CPU to run on";
  for (int cpu : {cpus.front(), cpus.back(), cpus.front()}) {
    SCOPED_TRACE(testing::Message() << "CPU " << cpu);
    ASSERT_TRUE(affinity.pin(cpu));
    const uint32_t answered = initial_apic_id(cpuid(1).ebx);
    const uint32_t answered_raw = initial_apic_id(platform::cpuid(1, 0).ebx);
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    EXPECT_EQ(initial_apic_id(ebx), answered);
    EXPECT_EQ(initial_apic_id(ebx), answered_raw);
  }
}

struct Xcr0Case {
  const char* what;
  uint32_t max_leaf;
  uint32_t leaf1_ecx;
  uint64_t xcr0;
  unsigned int mask;
  bool expected;
  int xgetbv_calls;
};

TEST(CpuidTest, Xcr0BitcheckNeedsBasicLeavesAndOsxsave) {
  const Xcr0Case kCases[] = {
      {"no basic leaves", 0, kLeaf1EcxOSXSAVE, 7, 6, false, 0},
      {"OSXSAVE clear", 0xD, 0, 7, 6, false, 0},
      {"OSXSAVE clear, empty mask", 0xD, 0, 7, 0, false, 0},
      {"SSE state without AVX state", 0xD, kLeaf1EcxOSXSAVE, 1 | kXcr0SSE, 6, false, 1},
      {"SSE and AVX state", 0xD, kLeaf1EcxOSXSAVE, 1 | kXcr0SSE | kXcr0AVX, 6, true, 1},
      {"empty mask with OSXSAVE", 0xD, kLeaf1EcxOSXSAVE, 0, 0, true, 1},
      {"only the low 32 bits count", 0xD, kLeaf1EcxOSXSAVE, 0x600000000ull, 6, false, 1},
      {"AVX-512 states present", 0xD, kLeaf1EcxOSXSAVE, 0xE7, 0xE0, true, 1},
      {"one AVX-512 state missing", 0xD, kLeaf1EcxOSXSAVE, 0x67, 0xE0, false, 1},
      {"other leaf-1 ecx bits do not count", 0xD, ~kLeaf1EcxOSXSAVE, 7, 6, false, 0},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Xcr0Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
    ScopedFakeCpu cpu({{{0, 0}, {c.max_leaf, 0, 0, 0}}, {{1, 0}, {0, 0, c.leaf1_ecx, 0}}}, c.xcr0);
    EXPECT_EQ(xcr0_bitcheck(c.mask), c.expected);
    EXPECT_EQ(cpu.xgetbv_calls(), c.xgetbv_calls);
  }
}

TEST(CpuidTest, RealXcr0BitcheckFollowsOsxsave) {
  const bool osxsave = (cpuid(0).eax != 0) && (cpuid(1, 0).ecx & kLeaf1EcxOSXSAVE) != 0;
  EXPECT_EQ(xcr0_bitcheck(0), osxsave);
  if (osxsave) {
    // Every 64-bit Linux enables the x87 and SSE states.
    EXPECT_EQ(platform::read_xcr0() & 3, 3u);
  }
}

TEST(CpuidTest, FakesNestAndRestore) {
  const CPUIDResult real = cpuid(0);
  {
    ScopedFakeCpu outer({{{0, 0}, {1, 2, 3, 4}}}, 6);
    {
      ScopedFakeCpu inner({{{0, 0}, {5, 6, 7, 8}}}, 0);
      EXPECT_EQ(cpuid(0).eax, 5u);
      EXPECT_EQ(platform::read_xcr0(), 0u);
      inner.set_leaf(0, 0, {9, 9, 9, 9});
      EXPECT_EQ(cpuid(0).eax, 9u);
      inner.remove_leaf(0, 0);
      EXPECT_EQ(cpuid(0), CPUIDResult{});
      EXPECT_EQ(inner.cpuid_calls(), 3);
    }
    EXPECT_EQ(cpuid(0).eax, 1u);
    EXPECT_EQ(platform::read_xcr0(), 6u);
    EXPECT_EQ(outer.cpuid_calls(), 1);
    EXPECT_EQ(outer.xgetbv_calls(), 1);
  }
  EXPECT_EQ(cpuid(0), real);
}

TEST(CpuidTest, LeafSequenceAnswersInTurnThenRepeatsTheLast) {
  ScopedFakeCpu cpu({{{2, 0}, {7, 7, 7, 7}}});
  cpu.set_leaf_sequence(2, 0, {{1, 0, 0, 0}, {2, 0, 0, 0}});
  EXPECT_EQ(cpuid(2).eax, 1u);
  EXPECT_EQ(cpuid(2).eax, 2u);
  EXPECT_EQ(cpuid(2).eax, 2u);
  cpu.remove_leaf(2, 0);
  EXPECT_EQ(cpuid(2), CPUIDResult{});
}

}  // namespace
