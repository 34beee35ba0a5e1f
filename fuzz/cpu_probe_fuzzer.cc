// Builds a fake processor and a fake sysctl table from arbitrary bytes and
// runs the cache probes, the signature decoders and the sysctl read rules
// over them: whatever the machine reports, they must end and stay in bounds.
//
// Input: packages (4 bytes), threads (4 bytes), then records of 18 bytes:
// a leaf selector, a sub-leaf, and eax, ebx, ecx, edx (little-endian). The
// whole input is also the raw value of the sysctl names read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "base/gadget/cpuid.h"
#include "base/gadget/processor.h"
#include "base/gadget/sysctl.h"
#include "platform/cpu.h"
#include "platform/sysctl.h"

namespace {

constexpr uint32_t kLeaves[] = {0x0,        0x1,        0x2,        0x4,
                                0x80000000, 0x80000002, 0x80000003, 0x80000004,
                                0x80000005, 0x80000006, 0x8000001D};
constexpr size_t kRecordSize = 18;
constexpr size_t kMaxSysctlValue = 600;

uint32_t read_u32(const uint8_t* data) {
  uint32_t value;
  std::memcpy(&value, data, sizeof(value));
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint32_t packages = read_u32(data);
  const uint32_t threads = read_u32(data + 4);

  platform::ScopedFakeCpu::Table leaves;
  for (size_t offset = 8; offset + kRecordSize <= size; offset += kRecordSize) {
    const uint32_t leaf = kLeaves[data[offset] % std::size(kLeaves)];
    const uint32_t subleaf = data[offset + 1];
    leaves[{leaf, subleaf}] = {read_u32(data + offset + 2), read_u32(data + offset + 6),
                               read_u32(data + offset + 10), read_u32(data + offset + 14)};
  }
  platform::ScopedFakeCpu cpu(std::move(leaves), read_u32(data));

  X86Cache intel;
  x86_intel_cache(&intel);
  X86Cache amd;
  x86_amd_cache(packages, threads, &amd);
  unsigned int family, model, stepping;
  x86_intel_processor_id(cpuid(1).eax, &family, &model, &stepping);
  x86_amd_processor_id(cpuid(1).eax, &family, &model, &stepping);
  (void)xcr0_bitcheck(threads);

  const std::string value(reinterpret_cast<const char*>(data),
                          size < kMaxSysctlValue ? size : kMaxSysctlValue);
  platform::ScopedFakeSysctl sysctl({{"hw.pagesize", value}, {"hw.model", value}});
  (void)page_size();
  (void)call_sysctl("hw.pagesize");
  (void)call_sysctl_string("hw.model");
  return 0;
}
