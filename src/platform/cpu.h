// The two x86 machine primitives the system-information layer builds on:
// CPUID with leaf and sub-leaf, and XCR0 through XGETBV. Both run the real
// instructions unless a test has installed a fake processor with
// ScopedFakeCpu.
#ifndef PLATFORM_CPU_H_
#define PLATFORM_CPU_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace platform {

// The result registers of one CPUID execution.
struct CpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;

  friend bool operator==(const CpuidRegisters&, const CpuidRegisters&) = default;
};

// Executes CPUID with EAX = leaf and ECX = subleaf on the calling CPU, every
// call afresh. Within a machine probe (platform/probe.h) the leaves that
// describe the processor model (0, 1, 7 sub-leaves 0 and 1, 0x80000000 and
// the brand leaves 0x80000002-4) run once and are shared; the initial APIC
// ID in leaf 1 (EBX bits 24-31) is then that of the CPU the probe first
// ran on.
CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf);

// XCR0, read with XGETBV (ECX = 0). Callers must have seen OSXSAVE (CPUID
// leaf 1, ECX bit 27) first: the real instruction faults without it.
uint64_t read_xcr0();

// While alive, CPUID answers from a table keyed by (leaf, sub-leaf), with
// zeros for every pair it lacks, and XCR0 reads `xcr0`. Restores the
// previous processor (the real one or an outer fake) on destruction. A leaf
// that ignores its sub-leaf is stored under sub-leaf 0. Not for use across
// threads.
class ScopedFakeCpu {
 public:
  using Key = std::pair<uint32_t, uint32_t>;
  using Table = std::map<Key, CpuidRegisters>;

  explicit ScopedFakeCpu(Table leaves = {}, uint64_t xcr0 = 0);
  ~ScopedFakeCpu();
  ScopedFakeCpu(const ScopedFakeCpu&) = delete;
  ScopedFakeCpu& operator=(const ScopedFakeCpu&) = delete;

  void set_leaf(uint32_t leaf, uint32_t subleaf, const CpuidRegisters& registers);
  void remove_leaf(uint32_t leaf, uint32_t subleaf);
  // Successive executions of (leaf, sub-leaf) answer the entries of
  // `answers` in turn and then repeat the last one, as leaf 2 does on
  // processors that need several passes. Takes precedence over set_leaf.
  void set_leaf_sequence(uint32_t leaf, uint32_t subleaf, std::vector<CpuidRegisters> answers);
  void set_xcr0(uint64_t xcr0) { xcr0_ = xcr0; }

  // What the fake answers; used by the primitives above.
  CpuidRegisters query(uint32_t leaf, uint32_t subleaf);
  uint64_t xcr0();

  // How often each primitive ran against this fake.
  int cpuid_calls() const { return cpuid_calls_; }
  int xgetbv_calls() const { return xgetbv_calls_; }

 private:
  Table leaves_;
  std::map<Key, std::pair<std::vector<CpuidRegisters>, size_t>> sequences_;
  uint64_t xcr0_;
  int cpuid_calls_ = 0;
  int xgetbv_calls_ = 0;
  ScopedFakeCpu* previous_;
};

}  // namespace platform

#endif  // PLATFORM_CPU_H_
