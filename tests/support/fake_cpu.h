// Helpers over the fake-processor seam of platform/cpu.h: vendor register
// constants, brand-string leaves, and real CPUID dumps of named chips.
#ifndef SUPPORT_FAKE_CPU_H_
#define SUPPORT_FAKE_CPU_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cpu.h"

namespace testing_support {

using platform::CpuidRegisters;
using platform::ScopedFakeCpu;

// Leaf 0 vendor text, four bytes per register in the order ebx, edx, ecx.
constexpr uint32_t kGenu = 0x756E6547;  // "Genu"
constexpr uint32_t kineI = 0x49656E69;  // "ineI"
constexpr uint32_t kntel = 0x6C65746E;  // "ntel"
constexpr uint32_t kAuth = 0x68747541;  // "Auth"
constexpr uint32_t kenti = 0x69746E65;  // "enti"
constexpr uint32_t kcAMD = 0x444D4163;  // "cAMD"
constexpr uint32_t kCent = 0x746E6543;  // "Cent"
constexpr uint32_t kaurH = 0x48727561;  // "aurH"
constexpr uint32_t kauls = 0x736C7561;  // "auls"

// CPUID leaf 1 ecx bit 27 (OSXSAVE) and the XCR0 SSE and AVX state bits.
constexpr uint32_t kLeaf1EcxOSXSAVE = 1u << 27;
constexpr uint64_t kXcr0SSE = 1u << 1;
constexpr uint64_t kXcr0AVX = 1u << 2;

// Leaf 0 with the highest basic leaf and a vendor text of up to 12 bytes
// (shorter texts are padded with NUL bytes).
CpuidRegisters vendor_leaf(uint32_t max_leaf, const std::string& vendor);

// Four registers holding `text` (up to 16 bytes, NUL padded), lowest byte
// first in eax, then ebx, ecx, edx.
CpuidRegisters text_registers(const std::string& text);

// Sets leaves 0x80000002-0x80000004 from a brand of up to 48 bytes and
// raises the highest extended leaf to at least 0x80000004.
void set_brand(ScopedFakeCpu& cpu, const std::string& brand);

// One row of a CPUID dump.
struct CpuidEntry {
  uint32_t leaf;
  uint32_t subleaf;
  CpuidRegisters registers;
};

// A real processor's answers to the leaves the system asks about.
struct CpuDump {
  const char* chip;    // the processor
  const char* source;  // where the dump was taken
  std::vector<CpuidEntry> leaves;
};

const std::vector<CpuDump>& real_cpu_dumps();
// The dump of the named chip; fails the running test when there is none.
const CpuDump& real_cpu_dump(const std::string& chip);
ScopedFakeCpu::Table table_of(const CpuDump& dump);

}  // namespace testing_support

#endif  // SUPPORT_FAKE_CPU_H_
