// The processor's identification instruction and the operating system's
// register-state enablement, as the feature tests and the processor probe
// use them. Stateless: each call asks the calling CPU, but within a machine
// probe (platform/probe.h), which shares the leaves that describe the
// processor model. Nothing here fails.
#ifndef BASE_GADGET_CPUID_H_
#define BASE_GADGET_CPUID_H_

#include <cstdint>

// The result registers of one CPUID execution.
struct CPUIDResult {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;

  friend bool operator==(const CPUIDResult&, const CPUIDResult&) = default;
};

// XCR0 register-state bits (Intel SDM vol. 1, 13.1).
constexpr unsigned int kXCR0SSEState = 1u << 1;
constexpr unsigned int kXCR0AVXState = 1u << 2;

// CPUID with EAX = leaf and ECX = 0.
CPUIDResult cpuid(unsigned int leaf);

// CPUID with EAX = leaf and ECX = subleaf.
CPUIDResult cpuid(unsigned int leaf, unsigned int subleaf);

// True when the operating system has enabled in XCR0 every state bit of
// `mask`. False without basic leaves or without OSXSAVE; XGETBV runs only
// after OSXSAVE has been seen.
bool xcr0_bitcheck(unsigned int mask);

#endif  // BASE_GADGET_CPUID_H_
