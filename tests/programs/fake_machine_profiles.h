// Fake machines for the helper programs that check the worker variant a
// machine gets: a named profile installs a fake processor (CPUID and XCR0)
// and a fake sysctl table for as long as the returned object lives.
#ifndef PROGRAMS_FAKE_MACHINE_PROFILES_H_
#define PROGRAMS_FAKE_MACHINE_PROFILES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/cpu.h"
#include "platform/sysctl.h"

namespace fake_machine {

// Leaf 1 ecx: OSXSAVE (27) and AVX (28); leaf 7 ebx: AVX2 (5).
constexpr uint32_t kEcx1Osxsave = 1u << 27;
constexpr uint32_t kEcx1Avx = 1u << 28;
constexpr uint32_t kEbx7Avx2 = 1u << 5;
// XCR0: x87, SSE and AVX register state.
constexpr uint64_t kXcr0X87Sse = 0x3;
constexpr uint64_t kXcr0X87SseAvx = 0x7;

class Installed {
 public:
  Installed(platform::ScopedFakeCpu::Table leaves, uint64_t xcr0,
            platform::ScopedFakeSysctl::Table values)
      : cpu(std::move(leaves), xcr0), sysctl(std::move(values)) {}
  platform::ScopedFakeCpu cpu;
  platform::ScopedFakeSysctl sysctl;
};

// Splits a 48-byte brand into the three brand leaves.
inline void set_brand(platform::ScopedFakeCpu::Table& leaves, const std::string& brand) {
  std::string padded = brand;
  padded.resize(48, '\0');
  leaves[{0x80000000, 0}] = {0x80000004, 0, 0, 0};
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t r[4];
    for (int j = 0; j < 4; ++j) {
      const std::string chunk = padded.substr(i * 16 + j * 4, 4);
      r[j] = static_cast<uint8_t>(chunk[0]) | static_cast<uint8_t>(chunk[1]) << 8 |
             static_cast<uint8_t>(chunk[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(chunk[3])) << 24;
    }
    leaves[{0x80000002 + i, 0}] = {r[0], r[1], r[2], r[3]};
  }
}

// Installs profile `name`, or returns null for an unknown name. Profiles:
//   avx2           AVX2 in CPUID with OSXSAVE and the AVX register state
//   no-avx2        OSXSAVE and AVX state, but no AVX2 bit
//   no-avx-state   AVX2 bit, but XCR0 lacks the AVX state (bit 2)
//   no-osxsave     AVX2 bit and XCR0 state, but OSXSAVE clear
//   low-leaf       AVX2 bit, but the highest basic leaf is 6
//   translated     avx2, and the process runs translated on Arm
//   translated-no-avx2   no-avx2, translated on Arm
//   not-translated avx2, with a translation report of 0
// The sysctl table keeps this host's processor, memory and page values.
inline std::unique_ptr<Installed> install(const std::string& name) {
  uint32_t max_leaf = 7;
  uint32_t ecx1 = kEcx1Osxsave | kEcx1Avx;
  uint32_t ebx7 = kEbx7Avx2;
  uint64_t xcr0 = kXcr0X87SseAvx;
  std::optional<uint32_t> translated;
  if (name == "avx2") {
  } else if (name == "no-avx2") {
    ebx7 = 0;
  } else if (name == "no-avx-state") {
    xcr0 = kXcr0X87Sse;
  } else if (name == "no-osxsave") {
    ecx1 &= ~kEcx1Osxsave;
  } else if (name == "low-leaf") {
    max_leaf = 6;
  } else if (name == "translated") {
    translated = 1;
  } else if (name == "translated-no-avx2") {
    ebx7 = 0;
    translated = 1;
  } else if (name == "not-translated") {
    translated = 0;
  } else {
    return nullptr;
  }

  platform::ScopedFakeCpu::Table leaves;
  leaves[{0, 0}] = {max_leaf, 0x756e6547, 0x6c65746e, 0x49656e69};  // "GenuineIntel"
  leaves[{1, 0}] = {0x000906ea, 0x00100800, ecx1, 0x178bfbff};
  leaves[{7, 0}] = {0, ebx7, 0, 0};
  set_brand(leaves, "Intel(R) Xeon(R) Processor");

  platform::ScopedFakeSysctl::Table values;
  for (const char* host_name : {"hw.logicalcpu", "hw.ncpu", "hw.physicalcpu", "hw.packages",
                                "hw.cpufrequency", "hw.memsize", "hw.pagesize",
                                "machdep.cpu.logical_per_package"}) {
    if (auto bytes = platform::sysctl_raw(host_name)) {
      values[host_name] = *bytes;
    }
  }
  if (translated) {
    values["sysctl.proc_translated"] = platform::sysctl_bytes_u32(*translated);
  }
  return std::make_unique<Installed>(std::move(leaves), xcr0, std::move(values));
}

}  // namespace fake_machine

#endif  // PROGRAMS_FAKE_MACHINE_PROFILES_H_
