#include "base/gadget/cpuid.h"

#include "platform/cpu.h"

namespace {

// CPUID leaf 1, ECX bit 27: the operating system uses XSAVE and allows
// XGETBV.
constexpr uint32_t kLeaf1EcxOSXSAVE = 1u << 27;

}  // namespace

CPUIDResult cpuid(unsigned int leaf) { return cpuid(leaf, 0); }

CPUIDResult cpuid(unsigned int leaf, unsigned int subleaf) {
  platform::CpuidRegisters r = platform::cpuid(leaf, subleaf);
  return CPUIDResult{r.eax, r.ebx, r.ecx, r.edx};
}

bool xcr0_bitcheck(unsigned int mask) {
  if (cpuid(0).eax == 0) return false;
  if ((cpuid(1, 0).ecx & kLeaf1EcxOSXSAVE) == 0) return false;
  uint32_t xcr0 = static_cast<uint32_t>(platform::read_xcr0());
  return (xcr0 & mask) == mask;
}
