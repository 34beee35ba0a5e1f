// Helpers over the fake sysctl table of platform/sysctl.h: byte images in
// the widths the BSD interface uses, and the processor counts of a machine.
#ifndef SUPPORT_FAKE_SYSCTL_H_
#define SUPPORT_FAKE_SYSCTL_H_

#include <cstdint>
#include <string>

#include "platform/sysctl.h"

namespace testing_support {

using platform::ScopedFakeSysctl;

// Little-endian images of 1, 2, 4 and 8-byte integers, and a text with its
// closing NUL.
std::string u8_bytes(uint8_t value);
std::string u16_bytes(uint16_t value);
std::string u32_bytes(uint32_t value);
std::string u64_bytes(uint64_t value);
std::string text_bytes(const std::string& text);

// The counts of a machine as the BSD interface reports them: "hw.logicalcpu"
// and "hw.ncpu" (threads), "hw.physicalcpu" (cores), "hw.packages",
// "machdep.cpu.logical_per_package" (threads / packages), all 4 bytes, and
// "hw.pagesize" (8 bytes, 4096).
ScopedFakeSysctl::Table machine_counts(uint32_t threads, uint32_t cores, uint32_t packages);

}  // namespace testing_support

#endif  // SUPPORT_FAKE_SYSCTL_H_
