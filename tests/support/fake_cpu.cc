/*
 * Builds register values for the fake processor. text_word packs up to four bytes of a string into
 * one register, lowest byte first; vendor_leaf and text_registers use it to lay vendor and brand
 * texts across registers, and set_brand writes the three brand leaves into a ScopedFakeCpu. The
 * recorded CPUID dumps are kept in one table built on first use; they can be looked up by chip
 * name, and table_of turns a dump into a ScopedFakeCpu::Table keyed by leaf and sub-leaf.
 */
#include "support/fake_cpu.h"

#include <gtest/gtest.h>

namespace testing_support {

namespace {

// The byte at offset + i goes into bits 8*i, and bytes past the end of the text count as zero, so
// "ab" at offset 0 gives 0x6261. The cast to unsigned char keeps bytes above 0x7F from
// sign-extending into the higher bits.
uint32_t text_word(const std::string& text, size_t offset) {
  uint32_t word = 0;
  for (size_t i = 0; i < 4 && offset + i < text.size(); ++i)
    word |= static_cast<uint32_t>(static_cast<unsigned char>(text[offset + i])) << (8 * i);
  return word;
}

}  // namespace

CpuidRegisters vendor_leaf(uint32_t max_leaf, const std::string& vendor) {
  // Register order is eax, ebx, ecx, edx, so ecx receives bytes 8-11 and edx bytes 4-7; read back
  // in the order ebx, edx, ecx, the text comes out in sequence.
  return {max_leaf, text_word(vendor, 0), text_word(vendor, 8), text_word(vendor, 4)};
}

CpuidRegisters text_registers(const std::string& text) {
  return {text_word(text, 0), text_word(text, 4), text_word(text, 8), text_word(text, 12)};
}

void set_brand(ScopedFakeCpu& cpu, const std::string& brand) {
  for (uint32_t i = 0; i < 3; ++i) {
    // Chunk i covers bytes 16i to 16i+15, and chunks past the end are empty. A 20-byte brand fills
    // leaf 0x80000002 with bytes 0-15 and leaf 0x80000003 with bytes 16-19, padded with zeros, and
    // leaf 0x80000004 is all zeros.
    std::string chunk = i * 16 < brand.size() ? brand.substr(i * 16, 16) : std::string();
    cpu.set_leaf(0x80000002 + i, 0, text_registers(chunk));
  }
  // The highest extended leaf is only ever raised, never lowered, and the other registers of leaf
  // 0x80000000 are kept, so a fake that already reports higher leaves still reports them.
  CpuidRegisters max = cpu.query(0x80000000, 0);
  if (max.eax < 0x80000004) {
    max.eax = 0x80000004;
    cpu.set_leaf(0x80000000, 0, max);
  }
}

// Only the leaves the system reads: 0, 1, 2, 4/*, 7/0, 0x80000000,
// 0x80000002-0x80000006 and 0x8000001D/*. Leaves that ignore the sub-leaf
// are stored under sub-leaf 0.
const std::vector<CpuDump>& real_cpu_dumps() {
  // A function-local static, built once on first call; every caller shares the same vector.
  static const std::vector<CpuDump> kDumps = {
      {"Intel Nehalem-EP engineering sample",
       "InstLatx64 GenuineIntel00106A2_Nehalem-EP_CPUID",
       {
           {0x00000000, 0, {0x0000000B, 0x756E6547, 0x6C65746E, 0x49656E69}},
           {0x00000001, 0, {0x000106A2, 0x00100800, 0x00BCE3BD, 0xBFEBFBFF}},
           {0x00000002, 0, {0x55035A01, 0x00F0B2E4, 0x00000000, 0x09CA212C}},
           {0x00000004, 0, {0x1C004121, 0x01C0003F, 0x0000003F, 0x00000000}},
           {0x00000004, 1, {0x1C004122, 0x00C0003F, 0x0000007F, 0x00000000}},
           {0x00000004, 2, {0x1C004143, 0x01C0003F, 0x000001FF, 0x00000000}},
           {0x00000004, 3, {0x1C03C163, 0x03C0003F, 0x00001FFF, 0x00000002}},
           {0x80000000, 0, {0x80000008, 0x00000000, 0x00000000, 0x00000000}},
           {0x80000002, 0, {0x756E6547, 0x20656E69, 0x65746E49, 0x2952286C}},
           {0x80000003, 0, {0x55504320, 0x20202020, 0x20202020, 0x40202020}},
           {0x80000004, 0, {0x30303020, 0x20402030, 0x37362E32, 0x007A4847}},
           {0x80000006, 0, {0x00000000, 0x00000000, 0x01006040, 0x00000000}},
       }},
      {"Intel Xeon E5462 (Harpertown)",
       "InstLatx64 GenuineIntel0010676_Harpertown_CPUID",
       {
           {0x00000000, 0, {0x0000000A, 0x756E6547, 0x6C65746E, 0x49656E69}},
           {0x00000001, 0, {0x00010676, 0x00040800, 0x000CE3BD, 0xBFEBFBFF}},
           {0x00000002, 0, {0x05B0B101, 0x005657F0, 0x00000000, 0x2CB4304E}},
           {0x00000004, 0, {0x0C000121, 0x01C0003F, 0x0000003F, 0x00000001}},
           {0x00000004, 1, {0x0C000122, 0x01C0003F, 0x0000003F, 0x00000001}},
           {0x00000004, 2, {0x0C004143, 0x05C0003F, 0x00000FFF, 0x00000001}},
           {0x80000000, 0, {0x80000008, 0x00000000, 0x00000000, 0x00000000}},
           {0x80000002, 0, {0x65746E49, 0x2952286C, 0x6F655820, 0x2952286E}},
           {0x80000003, 0, {0x55504320, 0x20202020, 0x20202020, 0x45202020}},
           {0x80000004, 0, {0x32363435, 0x20402020, 0x30382E32, 0x007A4847}},
           {0x80000006, 0, {0x00000000, 0x00000000, 0x18008040, 0x00000000}},
       }},
      {"AMD Ryzen 5 3600X (Matisse)",
       "rust-cpuid test dump, Ryzen Matisse",
       {
           {0x00000000, 0, {0x00000010, 0x68747541, 0x444d4163, 0x69746e65}},
           {0x00000001, 0, {0x00870f10, 0x000c0800, 0x7ed8320b, 0x178bfbff}},
           {0x00000007, 0, {0x00000000, 0x219c91a9, 0x00400004, 0x00000000}},
           {0x80000000, 0, {0x80000020, 0x68747541, 0x444d4163, 0x69746e65}},
           {0x80000002, 0, {0x20444d41, 0x657a7952, 0x2035206e, 0x30303633}},
           {0x80000003, 0, {0x2d362058, 0x65726f43, 0x6f725020, 0x73736563}},
           {0x80000004, 0, {0x2020726f, 0x20202020, 0x20202020, 0x00202020}},
           {0x80000005, 0, {0xff40ff40, 0xff40ff40, 0x20080140, 0x20080140}},
           {0x80000006, 0, {0x48006400, 0x68006400, 0x02006140, 0x01009140}},
           {0x8000001D, 0, {0x00004121, 0x01c0003f, 0x0000003f, 0x00000000}},
           {0x8000001D, 1, {0x00004122, 0x01c0003f, 0x0000003f, 0x00000000}},
           {0x8000001D, 2, {0x00004143, 0x01c0003f, 0x000003ff, 0x00000002}},
           {0x8000001D, 3, {0x00014163, 0x03c0003f, 0x00003fff, 0x00000001}},
       }},
      {"AMD EPYC (Naples) under KVM",
       "taken on the build host, a KVM guest",
       {
           {0x00000000, 0, {0x0000000D, 0x68747541, 0x444D4163, 0x69746E65}},
           {0x00000001, 0, {0x00800F12, 0x07080800, 0xFFF83203, 0x178BFBFF}},
           {0x00000007, 0, {0x00000000, 0x209C01AB, 0x00000000, 0x00000000}},
           {0x80000000, 0, {0x80000021, 0x68747541, 0x444D4163, 0x69746E65}},
           {0x80000002, 0, {0x20444D41, 0x43595045, 0x00000000, 0x00000000}},
           {0x80000005, 0, {0xFF40FF40, 0xFF40FF40, 0x20080140, 0x40040140}},
           {0x80000006, 0, {0x36006400, 0x56006400, 0x02006140, 0x0200C140}},
           {0x8000001D, 0, {0x00000121, 0x01C0003F, 0x0000003F, 0x00000000}},
           {0x8000001D, 1, {0x00000122, 0x00C0003F, 0x000000FF, 0x00000000}},
           {0x8000001D, 2, {0x00000143, 0x01C0003F, 0x000003FF, 0x00000002}},
           {0x8000001D, 3, {0x0001C163, 0x03C0003F, 0x00001FFF, 0x00000001}},
       }},
  };
  return kDumps;
}

const CpuDump& real_cpu_dump(const std::string& chip) {
  for (const CpuDump& dump : real_cpu_dumps()) {
    // Names are compared exactly, case included.
    if (chip == dump.chip) return dump;
  }
  // On no match, the first dump is returned so the caller still gets a valid reference, while the
  // failure is recorded.
  ADD_FAILURE() << "no CPUID dump of " << chip;
  return real_cpu_dumps().front();
}

ScopedFakeCpu::Table table_of(const CpuDump& dump) {
  ScopedFakeCpu::Table table;
  // Each row is stored under its (leaf, sub-leaf) pair.
  for (const CpuidEntry& entry : dump.leaves) table[{entry.leaf, entry.subleaf}] = entry.registers;
  return table;
}

}  // namespace testing_support
