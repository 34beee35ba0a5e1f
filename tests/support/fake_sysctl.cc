/*
 * Builds the byte images that the fake sysctl table holds. Every integer helper goes through one
 * little-endian encoder, and machine_counts builds a whole table from three counts.
 */
#include "support/fake_sysctl.h"

namespace testing_support {

namespace {

std::string little_endian(uint64_t value, size_t size) {
  std::string bytes(size, '\0');
  // Byte i takes bits 8i to 8i+7, so 0x01020304 at size 4 becomes 04 03 02 01; bits above the size
  // are dropped.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

}  // namespace

std::string u8_bytes(uint8_t value) { return little_endian(value, 1); }
std::string u16_bytes(uint16_t value) { return little_endian(value, 2); }
std::string u32_bytes(uint32_t value) { return little_endian(value, 4); }
std::string u64_bytes(uint64_t value) { return little_endian(value, 8); }
std::string text_bytes(const std::string& text) { return text + std::string(1, '\0'); }

ScopedFakeSysctl::Table machine_counts(uint32_t threads, uint32_t cores, uint32_t packages) {
  // The per-package value uses integer division: 8 threads over 2 packages gives 4, 7 over 2 gives
  // 3, and zero packages gives 0 instead of dividing by zero.
  return {
      {"hw.logicalcpu", u32_bytes(threads)},
      {"hw.ncpu", u32_bytes(threads)},
      {"hw.physicalcpu", u32_bytes(cores)},
      {"hw.packages", u32_bytes(packages)},
      {"machdep.cpu.logical_per_package", u32_bytes(packages ? threads / packages : 0)},
      {"hw.pagesize", u64_bytes(4096)},
  };
}

}  // namespace testing_support
