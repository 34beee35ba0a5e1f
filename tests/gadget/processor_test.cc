#include "base/gadget/processor.h"

#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/gadget/cpu_model.h"
#include "base/gadget/cpuid.h"
#include "base/string_util.h"
#include "platform/cpu.h"
#include "platform/sysctl.h"
#include "support/live_host.h"
#include "support/fake_cpu.h"
#include "support/fake_sysctl.h"
#include "support/sample_archive.h"

namespace {

using platform::CpuidRegisters;
using platform::ScopedFakeCpu;
using platform::ScopedFakeSysctl;
using testing_support::kAuth;
using testing_support::kcAMD;
using testing_support::kenti;
using testing_support::kGenu;
using testing_support::kineI;
using testing_support::kntel;
using testing_support::machine_counts;
using testing_support::set_brand;
using testing_support::u16_bytes;
using testing_support::u32_bytes;
using testing_support::u64_bytes;
using testing_support::u8_bytes;
using testing_support::vendor_leaf;

constexpr uint32_t K = 1024;
constexpr uint32_t M = 1024 * K;

// A brand the device database does not hold.
constexpr char kUnknownBrand[] = "Vantorell Test Processor 9000";

// Leaf 4 / 0x8000001D eax: type and level in bits 0-7, sharing - 1 in bits
// 14-25.
constexpr uint32_t cache_eax(uint32_t type_level, uint32_t sharing) {
  return type_level | ((sharing - 1) << 14);
}
// Leaf 4 ebx/ecx for ways x partitions x line x sets.
constexpr CpuidRegisters cache_leaf(uint32_t type_level, uint32_t sharing, uint32_t ways,
                                    uint32_t line, uint32_t sets) {
  return {cache_eax(type_level, sharing), ((ways - 1) << 22) | (line - 1), sets - 1, 0};
}

// ---------------------------------------------------------------------------
// Signature decoding.

struct SignatureCase {
  const char* what;
  unsigned int signature;
  unsigned int intel[3];  // family, model, stepping
  unsigned int amd[3];
};

TEST(ProcessorIdTest, IntelAndAmdRules) {
  const SignatureCase kCases[] = {
      {"family 6, model 14, ext model 9, stepping 10", 0x000906EA, {6, 158, 10}, {6, 14, 10}},
      {"family 15 + ext 10, model 1 + ext 2", 0x00A20F10, {25, 33, 0}, {25, 33, 0}},
      {"family 15, ext family 0, model 2, stepping 9", 0x00000F29, {15, 2, 9}, {15, 2, 9}},
      {"family 6, model 12, ext model 3", 0x000306C0, {6, 60, 0}, {6, 12, 0}},
      {"family 5 ignores both extensions", 0x00F15521, {5, 2, 1}, {5, 2, 1}},
      {"family 6 ignores the extended family", 0x0FF006A1, {6, 10, 1}, {6, 10, 1}},
      {"family 14 ignores both extensions", 0x00350E34, {14, 3, 4}, {14, 3, 4}},
      {"family 15, ext family 255, ext model 15", 0x0FFF0FFF, {270, 255, 15}, {270, 255, 15}},
      {"all zero", 0x00000000, {0, 0, 0}, {0, 0, 0}},
      {"type and reserved bits ignored", 0xF0003000 | 0x6A2, {6, 10, 2}, {6, 10, 2}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const SignatureCase& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
    unsigned int family = 99, model = 99, stepping = 99;
    x86_intel_processor_id(c.signature, &family, &model, &stepping);
    EXPECT_EQ(family, c.intel[0]);
    EXPECT_EQ(model, c.intel[1]);
    EXPECT_EQ(stepping, c.intel[2]);
    x86_amd_processor_id(c.signature, &family, &model, &stepping);
    EXPECT_EQ(family, c.amd[0]);
    EXPECT_EQ(model, c.amd[1]);
    EXPECT_EQ(stepping, c.amd[2]);
  }
}

// ---------------------------------------------------------------------------
// Leaf-2 descriptor table.

enum class Field { kL1i, kL1d, kL2, kL3 };

uint32_t field_of(const X86Cache& cache, Field field) {
  switch (field) {
    case Field::kL1i: return cache.l1i_size;
    case Field::kL1d: return cache.l1d_size;
    case Field::kL2: return cache.l2_size;
    case Field::kL3: return cache.l3_size;
  }
  return 0;
}

uint32_t total_size(const X86Cache& c) {
  return c.l1i_size + c.l1d_size + c.l2_size + c.l3_size + c.l4_size + c.l1i_sharing +
         c.l1d_sharing + c.l2_sharing + c.l3_sharing + c.l4_sharing;
}

struct DescriptorCase {
  unsigned int descriptor;
  Field field;
  uint32_t size;
};

TEST(IntelCacheLutTest, EveryDescriptorSetsOneSize) {
  const DescriptorCase kCases[] = {
      {0x06, Field::kL1i, 8 * K},    {0x08, Field::kL1i, 16 * K},   {0x09, Field::kL1i, 32 * K},
      {0x30, Field::kL1i, 32 * K},   {0x0A, Field::kL1d, 8 * K},    {0x66, Field::kL1d, 8 * K},
      {0x0C, Field::kL1d, 16 * K},   {0x0D, Field::kL1d, 16 * K},   {0x60, Field::kL1d, 16 * K},
      {0x67, Field::kL1d, 16 * K},   {0x68, Field::kL1d, 16 * K},   {0x0E, Field::kL1d, 24 * K},
      {0x2C, Field::kL1d, 32 * K},   {0x41, Field::kL2, 128 * K},   {0x79, Field::kL2, 128 * K},
      {0x21, Field::kL2, 256 * K},   {0x42, Field::kL2, 256 * K},   {0x7A, Field::kL2, 256 * K},
      {0x82, Field::kL2, 256 * K},   {0x43, Field::kL2, 512 * K},   {0x7B, Field::kL2, 512 * K},
      {0x7F, Field::kL2, 512 * K},   {0x80, Field::kL2, 512 * K},   {0x83, Field::kL2, 512 * K},
      {0x86, Field::kL2, 512 * K},   {0x44, Field::kL2, 1 * M},     {0x76, Field::kL2, 1 * M},
      {0x78, Field::kL2, 1 * M},     {0x7C, Field::kL2, 1 * M},     {0x84, Field::kL2, 1 * M},
      {0x87, Field::kL2, 1 * M},     {0x45, Field::kL2, 2 * M},     {0x7D, Field::kL2, 2 * M},
      {0x85, Field::kL2, 2 * M},     {0x48, Field::kL2, 3 * M},     {0x49, Field::kL2, 4 * M},
      {0x4E, Field::kL2, 6 * M},     {0x22, Field::kL3, 512 * K},   {0xD0, Field::kL3, 512 * K},
      {0x23, Field::kL3, 1 * M},     {0xD1, Field::kL3, 1 * M},     {0xD6, Field::kL3, 1 * M},
      {0xDC, Field::kL3, 1536 * K},  {0x25, Field::kL3, 2 * M},     {0xD2, Field::kL3, 2 * M},
      {0xD7, Field::kL3, 2 * M},     {0xE2, Field::kL3, 2 * M},     {0xDD, Field::kL3, 3 * M},
      {0x29, Field::kL3, 4 * M},     {0x46, Field::kL3, 4 * M},     {0xD8, Field::kL3, 4 * M},
      {0xE3, Field::kL3, 4 * M},     {0x4A, Field::kL3, 6 * M},     {0xDE, Field::kL3, 6 * M},
      {0x47, Field::kL3, 8 * M},     {0x4B, Field::kL3, 8 * M},     {0xE4, Field::kL3, 8 * M},
      {0x4C, Field::kL3, 12 * M},    {0xEA, Field::kL3, 12 * M},    {0x4D, Field::kL3, 16 * M},
      {0xEB, Field::kL3, 18 * M},    {0xEC, Field::kL3, 24 * M},
  };
  ASSERT_EQ(std::size(kCases), 62u);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const DescriptorCase& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": descriptor 0x" << std::hex << c.descriptor);
    X86Cache cache;
    x86_intel_cache_lut(c.descriptor, &cache);
    EXPECT_EQ(field_of(cache, c.field), c.size);
    // Nothing else changes.
    EXPECT_EQ(total_size(cache), c.size);
  }
}

TEST(IntelCacheLutTest, OtherDescriptorsChangeNothingAndLaterOnesWin) {
  int known = 0;
  for (unsigned int descriptor = 0; descriptor < 256; ++descriptor) {
    X86Cache cache;
    x86_intel_cache_lut(descriptor, &cache);
    if (total_size(cache) != 0) ++known;
  }
  EXPECT_EQ(known, 62);
  for (unsigned int descriptor : {0x00u, 0xFFu, 0x01u, 0x40u, 0xF0u, 0x100u, 0x12Cu}) {
    X86Cache cache;
    cache.l2_size = 123;
    x86_intel_cache_lut(descriptor, &cache);
    EXPECT_EQ(cache.l2_size, 123u) << descriptor;
  }
  X86Cache cache;
  x86_intel_cache_lut(0x49, &cache);  // 4 M
  x86_intel_cache_lut(0x41, &cache);  // 128 K
  EXPECT_EQ(cache.l2_size, 128 * K);
  x86_intel_cache_lut(0xEC, &cache);
  x86_intel_cache_lut(0x22, &cache);
  EXPECT_EQ(cache.l3_size, 512 * K);
}

// ---------------------------------------------------------------------------
// Intel cache probe over fake processors.

TEST(IntelCacheTest, Leaf4WalkSelectsByTypeAndLevel) {
  ScopedFakeCpu cpu({
      {{0, 0}, vendor_leaf(0xB, "GenuineIntel")},
      {{4, 0}, cache_leaf(0x21, 2, 12, 64, 64)},    // 48 K L1d, 2 sharing
      {{4, 1}, cache_leaf(0x22, 2, 8, 64, 64)},     // 32 K L1i
      {{4, 2}, cache_leaf(0x43, 2, 20, 64, 1024)},  // 1.25 M L2
      {{4, 3}, cache_leaf(0x61, 9, 4, 64, 64)},     // level-3 data: skipped
      {{4, 4}, cache_leaf(0x63, 16, 12, 64, 32768)},  // 24 M L3
      {{4, 5}, cache_leaf(0x83, 32, 16, 64, 131072)},  // 128 M L4
      {{4, 7}, cache_leaf(0x43, 4, 1, 64, 1)},      // after the end: not read
  });
  X86Cache cache;
  x86_intel_cache(&cache);
  EXPECT_EQ(cache.l1d_size, 48 * K);
  EXPECT_EQ(cache.l1d_sharing, 2u);
  EXPECT_EQ(cache.l1i_size, 32 * K);
  EXPECT_EQ(cache.l1i_sharing, 2u);
  EXPECT_EQ(cache.l2_size, 1280 * K);
  EXPECT_EQ(cache.l2_sharing, 2u);
  EXPECT_EQ(cache.l3_size, 24 * M);
  EXPECT_EQ(cache.l3_sharing, 16u);
  EXPECT_EQ(cache.l4_size, 128 * M);
  EXPECT_EQ(cache.l4_sharing, 32u);
}

TEST(IntelCacheTest, Leaf4Details) {
  {
    // Partitions count, bit 25 of eax is not part of the sharing count, and
    // a later sub-leaf of the same cache overwrites.
    ScopedFakeCpu cpu({
        {{0, 0}, vendor_leaf(4, "GenuineIntel")},
        {{4, 0}, {cache_eax(0x43, 2) | (1u << 25), (7u << 22) | (1u << 12) | 63, 511, 0}},
        {{4, 1}, cache_leaf(0x63, 8, 16, 64, 8192)},
        {{4, 2}, cache_leaf(0x63, 4, 16, 64, 4096)},
    });
    X86Cache cache;
    x86_intel_cache(&cache);
    EXPECT_EQ(cache.l2_size, 8u * 2 * 64 * 512);
    EXPECT_EQ(cache.l2_sharing, 2u);
    EXPECT_EQ(cache.l3_size, 4 * M);
    EXPECT_EQ(cache.l3_sharing, 4u);
  }
  {
    // Sub-leaf 0 of type 0: all zeros, and leaf 2 is not tried.
    ScopedFakeCpu cpu({
        {{0, 0}, vendor_leaf(0xD, "GenuineIntel")},
        {{2, 0}, {0x00000001, 0, 0, 0x2C304900}},
        {{4, 1}, cache_leaf(0x21, 1, 8, 64, 64)},
    });
    X86Cache cache;
    x86_intel_cache(&cache);
    EXPECT_EQ(total_size(cache), 0u);
  }
  {
    // A processor that never reports the closing sub-leaf does not hang the
    // walk.
    ScopedFakeCpu cpu(ScopedFakeCpu::Table{{{0, 0}, vendor_leaf(4, "GenuineIntel")}});
    for (uint32_t subleaf = 0; subleaf < 200; ++subleaf)
      cpu.set_leaf(4, subleaf, cache_leaf(0x21, 1, 8, 64, 64));
    X86Cache cache;
    x86_intel_cache(&cache);
    EXPECT_EQ(cache.l1d_size, 32 * K);
    EXPECT_LT(cpu.cpuid_calls(), 200);
  }
}

TEST(IntelCacheTest, Leaf2Passes) {
  {
    // Descriptors 0x2C, 0x30, 0x49 in edx; no sharing counts.
    ScopedFakeCpu cpu({{{0, 0}, vendor_leaf(2, "GenuineIntel")},
                       {{2, 0}, {0x00000001, 0, 0, 0x00492C30}}});
    X86Cache cache;
    x86_intel_cache(&cache);
    EXPECT_EQ(cache.l1d_size, 32 * K);
    EXPECT_EQ(cache.l1i_size, 32 * K);
    EXPECT_EQ(cache.l2_size, 4 * M);
    EXPECT_EQ(cache.l1d_sharing + cache.l1i_sharing + cache.l2_sharing + cache.l3_sharing, 0u);
  }
  {
    // The low byte of eax is the pass count, not a descriptor (6 would be
    // 8 K of L1i); eax bytes 1-3 are descriptors.
    ScopedFakeCpu cpu({{{0, 0}, vendor_leaf(3, "GenuineIntel")},
                       {{2, 0}, {0x2C000006, 0, 0, 0}}});
    X86Cache cache;
    x86_intel_cache(&cache);
    EXPECT_EQ(cache.l1i_size, 0u);
    EXPECT_EQ(cache.l1d_size, 32 * K);
    EXPECT_EQ(cpu.cpuid_calls(), 1 + 1 + 6);  // leaf 0, first leaf 2, one more per pass
  }
  {
    // Registers with bit 31 set hold no descriptors.
    ScopedFakeCpu cpu({{{0, 0}, vendor_leaf(2, "GenuineIntel")},
                       {{2, 0}, {0x80490001, 0x8000002C, 0x00000030, 0x80E40000}}});
    X86Cache cache;
    x86_intel_cache(&cache);
    EXPECT_EQ(cache.l2_size, 0u);
    EXPECT_EQ(cache.l1d_size, 0u);
    EXPECT_EQ(cache.l1i_size, 32 * K);
    EXPECT_EQ(cache.l3_size, 0u);
  }
  {
    // A count of 0 sets nothing.
    ScopedFakeCpu cpu({{{0, 0}, vendor_leaf(2, "GenuineIntel")},
                       {{2, 0}, {0x2C303000, 0x49, 0x49, 0x49}}});
    X86Cache cache;
    x86_intel_cache(&cache);
    EXPECT_EQ(total_size(cache), 0u);
  }
  {
    // Each further pass reads the registers of a new execution.
    ScopedFakeCpu cpu(ScopedFakeCpu::Table{{{0, 0}, vendor_leaf(2, "GenuineIntel")}});
    cpu.set_leaf_sequence(2, 0, {{0x00000002, 0x2C, 0, 0}, {0x00000002, 0, 0x4D, 0x06}});
    X86Cache cache;
    x86_intel_cache(&cache);
    EXPECT_EQ(cache.l1d_size, 32 * K);
    EXPECT_EQ(cache.l3_size, 16 * M);
    EXPECT_EQ(cache.l1i_size, 8 * K);
  }
}

// ---------------------------------------------------------------------------
// AMD cache probe over fake processors.

ScopedFakeCpu::Table amd_cache_leaves(uint32_t max_extended, uint32_t l3_units_of_512k) {
  return {
      {{0x80000000, 0}, {max_extended, kAuth, kcAMD, kenti}},
      {{0x80000005, 0}, {0, 0, 0x20000000, 0x40000000}},  // 32 K L1d, 64 K L1i
      {{0x80000006, 0}, {0, 0, 0x02000000, l3_units_of_512k << 18}},  // 512 K L2
  };
}

struct AmdCase {
  const char* what;
  uint32_t max_extended;
  std::optional<uint32_t> l3_topology_sharing;  // leaf 0x8000001D sub-leaf 3
  unsigned int packages;
  unsigned int threads;
  uint32_t l3_sharing;
  uint32_t l3_size;
};

TEST(AmdCacheTest, LevelThreeSharingAndDivision) {
  const AmdCase kCases[] = {
      {"no 0x8000001D, 1 package, 16 threads", 0x80000008, std::nullopt, 1, 16, 16, 32 * M},
      {"no 0x8000001D, 2 packages, 32 threads", 0x80000008, std::nullopt, 2, 32, 16, 16 * M},
      {"0x8000001D: 16 sharing, 32 threads", 0x8000001F, 16, 1, 32, 16, 16 * M},
      {"0x8000001D: 64 sharing, 32 threads", 0x8000001F, 64, 1, 32, 64, 32 * M},
      {"0x8000001D: 8 sharing, 64 threads", 0x8000001D, 8, 2, 64, 8, 4 * M},
      {"0x8000001D: 1 sharing, no division", 0x8000001F, 1, 1, 16, 1, 32 * M},
      {"no 0x8000001D, 1 thread", 0x80000008, std::nullopt, 1, 1, 1, 32 * M},
      {"no 0x8000001D, 0 packages taken as 1", 0x80000008, std::nullopt, 0, 8, 8, 32 * M},
      {"0 threads: divisor 1", 0x8000001F, 16, 1, 0, 16, 32 * M},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const AmdCase& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
    ScopedFakeCpu cpu(amd_cache_leaves(c.max_extended, 64));  // 32 M
    if (c.l3_topology_sharing) {
      cpu.set_leaf(0x8000001D, 0, {cache_eax(0x21, 2), 0, 0, 0});
      cpu.set_leaf(0x8000001D, 1, {cache_eax(0x22, 2), 0, 0, 0});
      cpu.set_leaf(0x8000001D, 2, {cache_eax(0x43, 2), 0, 0, 0});
      cpu.set_leaf(0x8000001D, 3, {cache_eax(0x63, *c.l3_topology_sharing), 0, 0, 0});
    }
    X86Cache cache;
    x86_amd_cache(c.packages, c.threads, &cache);
    EXPECT_EQ(cache.l1i_size, 64 * K);
    EXPECT_EQ(cache.l1d_size, 32 * K);
    EXPECT_EQ(cache.l2_size, 512 * K);
    EXPECT_EQ(cache.l3_sharing, c.l3_sharing);
    EXPECT_EQ(cache.l3_size, c.l3_size);
    const uint32_t low_sharing = c.l3_topology_sharing ? 2 : 1;
    EXPECT_EQ(cache.l1i_sharing, low_sharing);
    EXPECT_EQ(cache.l1d_sharing, low_sharing);
    EXPECT_EQ(cache.l2_sharing, low_sharing);
    EXPECT_EQ(cache.l4_size + cache.l4_sharing, 0u);
  }
}

TEST(AmdCacheTest, ExtendedLeafLimits) {
  {
    // Below 0x80000005: no sizes, only the default sharing.
    ScopedFakeCpu cpu(amd_cache_leaves(0x80000004, 64));
    X86Cache cache;
    x86_amd_cache(1, 8, &cache);
    EXPECT_EQ(cache.l1i_size + cache.l1d_size + cache.l2_size + cache.l3_size, 0u);
    EXPECT_EQ(cache.l1i_sharing, 1u);
    EXPECT_EQ(cache.l3_sharing, 8u);
  }
  {
    // Exactly 0x80000005: level-1 sizes only.
    ScopedFakeCpu cpu(amd_cache_leaves(0x80000005, 64));
    X86Cache cache;
    x86_amd_cache(1, 8, &cache);
    EXPECT_EQ(cache.l1i_size, 64 * K);
    EXPECT_EQ(cache.l2_size + cache.l3_size, 0u);
  }
  {
    // A highest extended leaf without bit 31 counts as none.
    ScopedFakeCpu cpu(amd_cache_leaves(0x0000001F, 64));
    X86Cache cache;
    x86_amd_cache(1, 4, &cache);
    EXPECT_EQ(cache.l1i_size + cache.l1d_size + cache.l2_size + cache.l3_size, 0u);
    EXPECT_EQ(cache.l3_sharing, 4u);
  }
  {
    // 0x8000001D gives sharing counts only (never sizes, never level 4), and
    // its walk ends at the first type-0 sub-leaf.
    ScopedFakeCpu cpu(amd_cache_leaves(0x80000020, 64));
    cpu.set_leaf(0x8000001D, 0, cache_leaf(0x63, 4, 16, 64, 16384));
    cpu.set_leaf(0x8000001D, 1, cache_leaf(0x83, 16, 16, 64, 16384));
    cpu.set_leaf(0x8000001D, 3, cache_leaf(0x43, 8, 16, 64, 16384));
    X86Cache cache;
    x86_amd_cache(1, 16, &cache);
    EXPECT_EQ(cache.l3_sharing, 4u);
    EXPECT_EQ(cache.l3_size, 8 * M);  // 32 M / (16 / 4)
    EXPECT_EQ(cache.l2_sharing, 0u);
    EXPECT_EQ(cache.l1d_sharing + cache.l1i_sharing, 0u);
    EXPECT_EQ(cache.l4_size + cache.l4_sharing, 0u);
  }
}

TEST(AmdCacheTest, TopologyWalkEndsWithoutAClosingSubleaf) {
  // Every listed sub-leaf of 0x8000001D reports a cache, none a null type: the
  // walk still ends, well before the list does, and keeps what it read.
  constexpr uint32_t kListed = 1024;
  ScopedFakeCpu cpu(amd_cache_leaves(0x80000020, 64));
  for (uint32_t subleaf = 0; subleaf < kListed; ++subleaf)
    cpu.set_leaf(0x8000001D, subleaf, {cache_eax(0x63, 4), 0, 0, 0});
  X86Cache cache;
  x86_amd_cache(1, 16, &cache);
  EXPECT_LT(cpu.cpuid_calls(), 200);
  EXPECT_EQ(cache.l3_sharing, 4u);
  EXPECT_EQ(cache.l3_size, 8 * M);  // 32 M / (16 / 4)
}

// ---------------------------------------------------------------------------
// The whole probe. The brand lookup needs the device database.

class ProcessorTest : public testing::Test {
 protected:
  void SetUp() override { testing_support::load_sample_archive(); }
};

// An Intel-like machine with the given leaf-0 vendor registers.
ScopedFakeCpu::Table basic_leaves(const CpuidRegisters& leaf0, uint32_t signature) {
  return {{{0, 0}, leaf0}, {{1, 0}, {signature, 0, 0, 0}}};
}

TEST_F(ProcessorTest, VendorDecidesRuleAndCacheProbe) {
  struct {
    const char* what;
    CpuidRegisters leaf0;
    ProcessorVendor vendor;
    const char* cpu_id;
    bool amd_cache;
  } const kCases[] = {
      {"Intel", vendor_leaf(2, "GenuineIntel"), kProcessorVendorIntel,
       "GenuineIntel Family 6 Model 60 Stepping 3", false},
      {"AMD", vendor_leaf(2, "AuthenticAMD"), kProcessorVendorAMD,
       "AuthenticAMD Family 6 Model 12 Stepping 3", true},
      {"Centaur uses the Intel rules", vendor_leaf(2, "CentaurHauls"), kProcessorVendorCentaur,
       "CentaurHauls Family 6 Model 60 Stepping 3", false},
      {"other vendor", vendor_leaf(2, "HygonGenuine"), kProcessorVendorOther,
       "HygonGenuine Family 6 Model 60 Stepping 3", false},
      {"lower-case differs", vendor_leaf(2, "genuineintel"), kProcessorVendorOther,
       "genuineintel Family 6 Model 60 Stepping 3", false},
      {"NUL cuts the vendor text", {2, kGenu, kntel, 0x00006E69}, kProcessorVendorOther,
       "Genuin Family 6 Model 60 Stepping 3", false},
      {"empty vendor", {0, 0, 0, 0}, kProcessorVendorOther, " Family 6 Model 60 Stepping 3", false},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << kCases[i].what);
    ScopedFakeCpu cpu(basic_leaves(kCases[i].leaf0, 0x000306C3));
    // Leaf 2 reports an L2 of 4 M, the AMD leaf 0x80000006 one of 1 M.
    cpu.set_leaf(2, 0, {0x00000001, 0, 0, 0x49});
    cpu.set_leaf(0x80000000, 0, {0x80000006, 0, 0, 0});
    cpu.set_leaf(0x80000006, 0, {0, 0, 0x04000000, 0});
    ScopedFakeSysctl sysctl(machine_counts(4, 4, 1));
    Processor processor;
    EXPECT_EQ(processor.vendor_, kCases[i].vendor);
    EXPECT_EQ(processor.cpu_id_, kCases[i].cpu_id);
    EXPECT_EQ(processor.l2_size_, kCases[i].amd_cache ? 1 * M : 4 * M);
  }
}

TEST_F(ProcessorTest, BrandChunks) {
  struct {
    const char* what;
    uint32_t max_extended;
    std::string chunks[3];
    std::string brand;
  } const kCases[] = {
      {"three full chunks", 0x80000008,
       {"Intel(R) Core(TM", ") i7-8700K CPU @", " 3.70GHz"}, "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz"},
      {"no brand leaves at 0x80000003", 0x80000003, {"Intel(R) Core(TM", "x", "y"}, ""},
      {"no extended leaves", 0, {"Intel(R) Core(TM", "x", "y"}, ""},
      {"a chunk starting with NUL adds nothing", 0x80000004,
       {"AMD Ryzen", std::string("\0ignored", 8), " 5 3600"}, "AMD Ryzen 5 3600"},
      {"NUL in mid chunk ends only that chunk", 0x80000004,
       {std::string("abc\0def", 7), "ghi", "jkl"}, "abcghijkl"},
      {"blanks are kept", 0x80000004, {"     Intel(R) Pe", "ntium(R) 4 CPU  ", ""},
       "     Intel(R) Pentium(R) 4 CPU  "},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << kCases[i].what);
    ScopedFakeCpu cpu(basic_leaves(vendor_leaf(1, "GenuineIntel"), 0x906EA));
    cpu.set_leaf(0x80000000, 0, {kCases[i].max_extended, 0, 0, 0});
    for (uint32_t chunk = 0; chunk < 3; ++chunk)
      cpu.set_leaf(0x80000002 + chunk, 0, testing_support::text_registers(kCases[i].chunks[chunk]));
    ScopedFakeSysctl sysctl(machine_counts(4, 4, 1));
    Processor processor;
    EXPECT_EQ(processor.brand_, kCases[i].brand);
    std::shared_ptr<gadget::CPUModel> model = gadget::CPUModel::lookup(kCases[i].brand);
    EXPECT_EQ(processor.name_, model ? model->name : kCases[i].brand);
  }
}

TEST_F(ProcessorTest, NameComesFromTheDatabaseElseTheBrand) {
  const std::string known = "Intel(R) Xeon(R) Processor";
  std::shared_ptr<gadget::CPUModel> row = gadget::CPUModel::lookup(known);
  ASSERT_TRUE(row) << "the sample database holds no row for " << known;
  ASSERT_NE(row->name, known);
  for (const std::string& brand : {known, "  " + known + "  "}) {
    SCOPED_TRACE("brand '" + brand + "'");
    ScopedFakeCpu cpu(basic_leaves(vendor_leaf(0xD, "GenuineIntel"), 0x50654));
    set_brand(cpu, brand);
    ScopedFakeSysctl sysctl(machine_counts(4, 4, 1));
    Processor processor;
    EXPECT_EQ(processor.brand_, brand);  // untrimmed
    EXPECT_EQ(processor.name_, row->name);
  }
  for (const std::string& brand : {std::string(kUnknownBrand), "  " + std::string(kUnknownBrand) + " "}) {
    ScopedFakeCpu cpu(basic_leaves(vendor_leaf(0xD, "GenuineIntel"), 0x50654));
    set_brand(cpu, brand);
    ScopedFakeSysctl sysctl(machine_counts(4, 4, 1));
    Processor processor;
    EXPECT_EQ(processor.name_, brand);  // the untrimmed brand
  }
}

struct CountCase {
  const char* what;
  ScopedFakeSysctl::Table sysctl;
  uint32_t threads;
  uint32_t cores;
  uint32_t packages;
};

TEST_F(ProcessorTest, CountsAndTheirFallbacks) {
  const CountCase kCases[] = {
      {"all reported", machine_counts(16, 8, 2), 16, 8, 2},
      {"logicalcpu missing: ncpu",
       {{"hw.ncpu", u32_bytes(8)}, {"hw.physicalcpu", u32_bytes(4)}, {"hw.packages", u32_bytes(1)}},
       8, 4, 1},
      {"nothing reported", {}, 1, 1, 1},
      {"physicalcpu missing: cores = threads", {{"hw.logicalcpu", u32_bytes(12)}, {"hw.packages", u32_bytes(1)}},
       12, 12, 1},
      {"packages missing: ncpu / logical_per_package 8 / 8",
       {{"hw.logicalcpu", u32_bytes(8)}, {"hw.ncpu", u32_bytes(8)},
        {"machdep.cpu.logical_per_package", u32_bytes(8)}},
       8, 8, 1},
      {"packages missing: 32 / 16",
       {{"hw.logicalcpu", u32_bytes(32)}, {"hw.ncpu", u32_bytes(32)},
        {"machdep.cpu.logical_per_package", u32_bytes(16)}},
       32, 32, 2},
      {"packages missing, logical_per_package missing",
       {{"hw.logicalcpu", u32_bytes(8)}, {"hw.ncpu", u32_bytes(8)}}, 8, 8, 1},
      {"packages missing, ncpu missing",
       {{"hw.logicalcpu", u32_bytes(8)}, {"machdep.cpu.logical_per_package", u32_bytes(8)}}, 8, 8, 1},
      {"packages missing: 8-byte ncpu / 1-byte logical_per_package",
       {{"hw.logicalcpu", u32_bytes(64)}, {"hw.ncpu", u64_bytes(64)},
        {"machdep.cpu.logical_per_package", u8_bytes(16)}},
       64, 64, 4},
      {"1 and 2-byte counts are zero-extended",
       {{"hw.logicalcpu", u8_bytes(200)}, {"hw.physicalcpu", u16_bytes(0xFFFF)},
        {"hw.packages", u8_bytes(1)}},
       200, 0xFFFF, 1},
      {"an 8-byte logicalcpu does not fit the 4-byte read",
       {{"hw.logicalcpu", u64_bytes(8)}, {"hw.ncpu", u32_bytes(6)}, {"hw.packages", u32_bytes(1)}},
       6, 6, 1},
      // Zero divisors: the machine is taken as one package.
      {"hw.packages reports 0", {{"hw.logicalcpu", u32_bytes(4)}, {"hw.packages", u32_bytes(0)}}, 4, 4, 1},
      {"logical_per_package 0",
       {{"hw.logicalcpu", u32_bytes(4)}, {"hw.ncpu", u32_bytes(4)},
        {"machdep.cpu.logical_per_package", u32_bytes(0)}},
       4, 4, 1},
      {"logical_per_package above ncpu",
       {{"hw.logicalcpu", u32_bytes(4)}, {"hw.ncpu", u32_bytes(4)},
        {"machdep.cpu.logical_per_package", u32_bytes(8)}},
       4, 4, 1},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const CountCase& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
    ScopedFakeCpu cpu(basic_leaves(vendor_leaf(0xD, "GenuineIntel"), 0x906EA));
    ScopedFakeSysctl sysctl(c.sysctl);
    Processor processor;
    EXPECT_EQ(processor.threads_, c.threads);
    EXPECT_EQ(processor.cores_, c.cores);
    EXPECT_EQ(processor.packages_, c.packages);
    // No accessor divides by zero.
    EXPECT_GE(processor.l3_cache_count(), 1u);
    EXPECT_GE(processor.l3_cache_sharing(), 1u);
  }
}

TEST_F(ProcessorTest, ClockFromCpufrequency) {
  ScopedFakeCpu cpu(basic_leaves(vendor_leaf(0xD, "GenuineIntel"), 0x906EA));
  ScopedFakeSysctl sysctl(machine_counts(4, 4, 1));
  {
    Processor processor;
    EXPECT_EQ(processor.frequency_, 0u);
  }
  sysctl.set("hw.cpufrequency", u64_bytes(3700000000ull));
  Processor processor;
  EXPECT_EQ(processor.frequency_, 3700000000ull);
  sysctl.set("hw.cpufrequency", u64_bytes(2600000000ull));
  processor.gather_clock();
  EXPECT_EQ(processor.frequency_, 2600000000ull);
}

TEST_F(ProcessorTest, SharingAndCountAccessors) {
  ScopedFakeCpu cpu(basic_leaves(vendor_leaf(0xD, "GenuineIntel"), 0x906EA));
  cpu.set_leaf(4, 0, cache_leaf(0x21, 1, 8, 64, 64));
  cpu.set_leaf(4, 1, cache_leaf(0x43, 2, 4, 64, 1024));
  cpu.set_leaf(4, 2, cache_leaf(0x63, 16, 16, 64, 8192));
  ScopedFakeSysctl sysctl(machine_counts(8, 4, 1));
  Processor processor;
  EXPECT_EQ(processor.l2_sharing_, 2u);
  EXPECT_EQ(processor.l2_cache_sharing(), 2u);
  EXPECT_EQ(processor.l2_cache_count(), 4u);
  EXPECT_EQ(processor.l3_cache_sharing(), 16u);
  EXPECT_EQ(processor.l3_cache_count(), 1u);  // per package 8 is below 16
  EXPECT_EQ(processor.l1d_cache_count(), 8u);
  // No level-1 instruction or level-4 cache reported: per package, once.
  EXPECT_EQ(processor.l1i_cache_sharing(), 8u);
  EXPECT_EQ(processor.l1i_cache_count(), 1u);
  EXPECT_EQ(processor.l4_cache_sharing(), 8u);
  EXPECT_EQ(processor.l4_cache_count(), 1u);
  EXPECT_EQ(processor.calculate_cache_count(3), 2u);
  EXPECT_EQ(processor.calculate_cache_sharing(5), 5u);
  // A sharing count of 0 never divides.
  EXPECT_EQ(processor.calculate_cache_count(0), 1u);

  // gather_cache() repeats the probe.
  cpu.set_leaf(4, 1, cache_leaf(0x43, 4, 8, 64, 1024));
  processor.gather_cache();
  EXPECT_EQ(processor.l2_size_, 512 * K);
  EXPECT_EQ(processor.l2_cache_count(), 2u);
}

TEST_F(ProcessorTest, Leaf2MachineHasNoSharingCounts) {
  ScopedFakeCpu cpu(basic_leaves(vendor_leaf(2, "GenuineIntel"), 0x6FB));
  cpu.set_leaf(2, 0, {0x00000001, 0, 0, 0x00492C30});
  ScopedFakeSysctl sysctl(machine_counts(4, 2, 1));
  Processor processor;
  EXPECT_EQ(processor.l1d_size_, 32 * K);
  EXPECT_EQ(processor.l1i_size_, 32 * K);
  EXPECT_EQ(processor.l2_size_, 4 * M);
  for (uint32_t sharing : {processor.l1i_sharing_, processor.l1d_sharing_, processor.l2_sharing_,
                           processor.l3_sharing_, processor.l4_sharing_})
    EXPECT_EQ(sharing, 0u);
  EXPECT_EQ(processor.l1d_cache_sharing(), 4u);
  EXPECT_EQ(processor.l2_cache_sharing(), 4u);
  EXPECT_EQ(processor.l1d_cache_count(), 1u);
  EXPECT_EQ(processor.l2_cache_count(), 1u);
}

TEST_F(ProcessorTest, FewerThreadsThanPackagesDoesNotDivideByZero) {
  ScopedFakeCpu cpu(basic_leaves(vendor_leaf(0xD, "GenuineIntel"), 0x906EA));
  cpu.set_leaf(4, 0, cache_leaf(0x43, 2, 4, 64, 1024));
  ScopedFakeSysctl sysctl({{"hw.logicalcpu", u32_bytes(2)}, {"hw.packages", u32_bytes(4)}});
  Processor processor;
  EXPECT_EQ(processor.l2_cache_count(), 1u);
  EXPECT_EQ(processor.l1d_cache_sharing(), 1u);
  EXPECT_EQ(processor.l1d_cache_count(), 1u);
  ScopedFakeSysctl none({{"hw.logicalcpu", u32_bytes(0)}});
  Processor zero_threads;
  EXPECT_EQ(zero_threads.threads_, 0u);
  EXPECT_EQ(zero_threads.l3_cache_sharing(), 1u);
  EXPECT_EQ(zero_threads.l3_cache_count(), 1u);
}

// What a probe of a real processor gives, for either table of real
// machines below.
template <typename Case>
void expect_probe(const Processor& processor, const Case& c) {
  EXPECT_EQ(processor.vendor_, c.vendor);
  EXPECT_EQ(processor.cpu_id_, c.cpu_id);
  EXPECT_EQ(processor.brand_, c.brand);
  std::shared_ptr<gadget::CPUModel> model = gadget::CPUModel::lookup(c.brand);
  EXPECT_EQ(processor.name_, model ? model->name : std::string(c.brand));
  EXPECT_EQ(processor.threads_, c.threads);
  EXPECT_EQ(processor.l1i_size_, c.l1i);
  EXPECT_EQ(processor.l1d_size_, c.l1d);
  EXPECT_EQ(processor.l2_size_, c.l2);
  EXPECT_EQ(processor.l3_size_, c.l3);
  EXPECT_EQ(processor.l4_size_, 0u);
  EXPECT_EQ(processor.l1i_sharing_, c.l1i_sharing);
  EXPECT_EQ(processor.l1d_sharing_, c.l1d_sharing);
  EXPECT_EQ(processor.l2_sharing_, c.l2_sharing);
  EXPECT_EQ(processor.l3_sharing_, c.l3_sharing);
}

// Real processors, each with the counts of the machine the dump came from.
struct ChipCase {
  const char* chip;
  uint32_t threads, cores, packages;
  ProcessorVendor vendor;
  const char* cpu_id;
  const char* brand;
  uint32_t l1i, l1d, l2, l3;
  uint32_t l1i_sharing, l1d_sharing, l2_sharing, l3_sharing;
  uint32_t l2_count, l3_count;
};

TEST_F(ProcessorTest, RealProcessors) {
  const ChipCase kCases[] = {
      {"Intel Nehalem-EP engineering sample", 16, 8, 2, kProcessorVendorIntel,
       "GenuineIntel Family 6 Model 26 Stepping 2",
       "Genuine Intel(R) CPU           @ 0000 @ 2.67GHz", 32 * K, 32 * K, 256 * K, 8 * M, 2, 2, 2,
       16, 4, 1},
      {"Intel Xeon E5462 (Harpertown)", 8, 8, 2, kProcessorVendorIntel,
       "GenuineIntel Family 6 Model 23 Stepping 6",
       "Intel(R) Xeon(R) CPU           E5462  @ 2.80GHz", 32 * K, 32 * K, 6 * M, 0, 1, 1, 2, 0, 2,
       1},
      {"AMD Ryzen 5 3600X (Matisse)", 12, 6, 1, kProcessorVendorAMD,
       "AuthenticAMD Family 23 Model 113 Stepping 0",
       "AMD Ryzen 5 3600X 6-Core Processor             ", 32 * K, 32 * K, 512 * K, 16 * M, 2, 2, 2,
       6, 6, 2},
      {"AMD EPYC (Naples) under KVM", 8, 8, 1, kProcessorVendorAMD,
       "AuthenticAMD Family 23 Model 1 Stepping 2", "AMD EPYC", 64 * K, 32 * K, 512 * K, 64 * M, 1,
       1, 1, 8, 8, 1},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const ChipCase& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.chip);
    ScopedFakeCpu cpu(testing_support::table_of(testing_support::real_cpu_dump(c.chip)));
    ScopedFakeSysctl sysctl(machine_counts(c.threads, c.cores, c.packages));
    Processor processor;
    expect_probe(processor, c);
    EXPECT_EQ(processor.l2_cache_count(), c.l2_count);
    EXPECT_EQ(processor.l3_cache_count(), c.l3_count);
  }
}

// Leaf sets of machines the live-host test cannot reach, each with counts
// and answers read off its leaves by hand.
struct RecordedCase {
  const char* what;
  ScopedFakeCpu::Table leaves;
  std::string brand_text;  // set through the three brand leaves when not empty
  uint32_t threads, cores, packages;
  ProcessorVendor vendor;
  const char* cpu_id;
  const char* brand;
  uint32_t l1i, l1d, l2, l3;
  uint32_t l1i_sharing, l1d_sharing, l2_sharing, l3_sharing;
  uint32_t l1d_count, l2_count, l3_count;
};

// 13th Gen Intel Core i7-1370P (6 performance cores with 2 threads, 8
// efficiency cores in clusters of 4), leaf 4 as each core type answers it.
// Rebuilt from the recorded machine 20em64t-hybrid-1p6c2t+2ca4co1t (hwloc):
// its cpuinfo gives family 6, model 186, stepping 2, and each cache/indexN
// folder of cpu0 (performance) and cpu12 (efficiency) gives ways, partitions,
// line size and sets, which the kernel reads from these very fields; the
// sharing counts are the smallest that its shared_cpu_list and APIC IDs allow.
ScopedFakeCpu::Table raptor_lake_leaves(bool efficiency_core) {
  ScopedFakeCpu::Table leaves = {
      {{0x00000000, 0}, {0x00000020, 0x756E6547, 0x6C65746E, 0x49656E69}},
      {{0x00000001, 0}, {0x000B06A2, 0x00000000, 0x00000000, 0x00000000}},
      {{0x80000000, 0}, {0x80000008, 0x00000000, 0x00000000, 0x00000000}},
      // Level 3, 12 ways x 64 B x 32768 sets, shared by the whole package.
      {{0x00000004, 3}, {0xFC0FC163, 0x02C0003F, 0x00007FFF, 0x00000000}},
  };
  if (!efficiency_core) {
    leaves[{4, 0}] = {0xFC004121, 0x02C0003F, 0x0000003F, 0};  // 12 ways x 64 sets, 2 threads
    leaves[{4, 1}] = {0xFC004122, 0x01C0003F, 0x0000003F, 0};  // 8 ways x 64 sets
    leaves[{4, 2}] = {0xFC004143, 0x0240003F, 0x000007FF, 0};  // 10 ways x 2048 sets
  } else {
    leaves[{4, 0}] = {0xFC000121, 0x01C0003F, 0x0000003F, 0};  // 8 ways x 64 sets, 1 thread
    leaves[{4, 1}] = {0xFC000122, 0x01C0003F, 0x0000007F, 0};  // 8 ways x 128 sets
    leaves[{4, 2}] = {0xFC01C143, 0x03C0003F, 0x000007FF, 0};  // 16 ways x 2048 sets, cluster
  }
  return leaves;
}

// AMD EPYC (Zen 4, Genoa) under KVM, the build host: 8 threads, 8 cores, one
// package.
ScopedFakeCpu::Table genoa_kvm_leaves() {
  return {
      {{0x00000000, 0}, {0x0000001C, 0x68747541, 0x444D4163, 0x69746E65}},
      {{0x00000001, 0}, {0x00A10F11, 0x00080800, 0xFFFA3203, 0x178BFBFF}},
      {{0x00000007, 0}, {0x00000001, 0xF1BF07AB, 0x00405FC6, 0x00000010}},
      {{0x00000007, 1}, {0x00000020, 0x00000000, 0x00000000, 0x00000000}},
      {{0x80000000, 0}, {0x80000021, 0x68747541, 0x444D4163, 0x69746E65}},
      {{0x80000002, 0}, {0x20444D41, 0x43595045, 0x00000000, 0x00000000}},
      {{0x80000005, 0}, {0xFF48FF40, 0xFF48FF40, 0x20080140, 0x20080140}},
      {{0x80000006, 0}, {0x5C002200, 0x6C004200, 0x04006140, 0x0A009140}},
      {{0x8000001D, 0}, {0x00000121, 0x01C0003F, 0x0000003F, 0x00000000}},
      {{0x8000001D, 1}, {0x00000122, 0x01C0003F, 0x0000003F, 0x00000000}},
      {{0x8000001D, 2}, {0x00000143, 0x01C0003F, 0x000007FF, 0x00000002}},
      {{0x8000001D, 3}, {0x0001C163, 0x03C0003F, 0x00007FFF, 0x00000001}},
  };
}

ScopedFakeCpu::Table changed(ScopedFakeCpu::Table leaves, const ScopedFakeCpu::Table& changes) {
  for (const auto& [key, registers] : changes) leaves[key] = registers;
  return leaves;
}

TEST_F(ProcessorTest, RecordedMachines) {
  const CpuidRegisters kNone{};
  const RecordedCase kCases[] = {
      // Each core type reports its own caches: the probe describes the core
      // it runs on.
      {"Intel hybrid, performance core", raptor_lake_leaves(false),
       "13th Gen Intel(R) Core(TM) i7-1370P", 20, 14, 1, kProcessorVendorIntel,
       "GenuineIntel Family 6 Model 186 Stepping 2", "13th Gen Intel(R) Core(TM) i7-1370P", 32 * K,
       48 * K, 1280 * K, 24 * M, 2, 2, 2, 64, 10, 10, 1},
      {"Intel hybrid, efficiency core", raptor_lake_leaves(true),
       "13th Gen Intel(R) Core(TM) i7-1370P", 20, 14, 1, kProcessorVendorIntel,
       "GenuineIntel Family 6 Model 186 Stepping 2", "13th Gen Intel(R) Core(TM) i7-1370P", 64 * K,
       32 * K, 2 * M, 24 * M, 1, 1, 8, 64, 20, 2, 1},
      // 0x80000006 reports 640 x 512 K of level 3 (the kernel, reading
      // 0x8000001D, lists 32 M); 8 sharing of 8 threads: no division.
      {"AMD Zen 4 under KVM", genoa_kvm_leaves(), "", 8, 8, 1, kProcessorVendorAMD,
       "AuthenticAMD Family 25 Model 17 Stepping 1", "AMD EPYC", 32 * K, 32 * K, 1 * M, 320 * M, 1,
       1, 1, 8, 8, 8, 1},
      // Family 15, written from Intel's description of a Pentium 4 2.4 GHz
      // (Northwood): extended family 0 added, extended model 0; leaf 2 only,
      // descriptors 0x66 (8 K level-1 data) and 0x7B (512 K level 2), the
      // others (TLBs, trace cache, 0x40 no level 3) set nothing. The brand is
      // right-aligned and stays so.
      {"Intel Pentium 4 (Northwood), family 15",
       {{{0x00000000, 0}, {0x00000002, 0x756E6547, 0x6C65746E, 0x49656E69}},
        {{0x00000001, 0}, {0x00000F27, 0x00000000, 0x00000000, 0x00000000}},
        {{0x00000002, 0}, {0x665B5001, 0x00000000, 0x00000000, 0x007B7040}},
        {{0x80000000, 0}, {0x80000004, 0x00000000, 0x00000000, 0x00000000}}},
       "              Intel(R) Pentium(R) 4 CPU 2.40GHz", 1, 1, 1, kProcessorVendorIntel,
       "GenuineIntel Family 15 Model 2 Stepping 7",
       "              Intel(R) Pentium(R) 4 CPU 2.40GHz", 0, 8 * K, 512 * K, 0, 0, 0, 0, 0, 1, 1,
       1},
      // A hypervisor that answers the brand leaves with zeros: no brand, the
      // rest unchanged.
      {"AMD under a hypervisor with empty brand leaves",
       changed(genoa_kvm_leaves(), {{{0x80000002, 0}, kNone}}), "", 8, 8, 1, kProcessorVendorAMD,
       "AuthenticAMD Family 25 Model 17 Stepping 1", "", 32 * K, 32 * K, 1 * M, 320 * M, 1, 1, 1,
       8, 8, 8, 1},
      // One that stops the extended leaves at 0x80000001: no brand, and the
      // AMD probe has no sizes, only its default sharing.
      {"AMD under a hypervisor without extended leaves",
       changed(genoa_kvm_leaves(), {{{0x80000000, 0}, {0x80000001, 0, 0, 0}}}), "", 8, 8, 1,
       kProcessorVendorAMD, "AuthenticAMD Family 25 Model 17 Stepping 1", "", 0, 0, 0, 0, 1, 1, 1,
       8, 8, 8, 1},
      {"Intel under a hypervisor without extended leaves",
       changed(raptor_lake_leaves(false), {{{0x80000000, 0}, {0x80000001, 0, 0, 0}}}),
       "13th Gen Intel(R) Core(TM) i7-1370P", 20, 14, 1, kProcessorVendorIntel,
       "GenuineIntel Family 6 Model 186 Stepping 2", "", 32 * K, 48 * K, 1280 * K, 24 * M, 2, 2, 2,
       64, 10, 10, 1},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const RecordedCase& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
    ScopedFakeCpu cpu(c.leaves);
    if (!c.brand_text.empty()) {
      const uint32_t max_extended = cpu.query(0x80000000, 0).eax;
      set_brand(cpu, c.brand_text);
      cpu.set_leaf(0x80000000, 0, {max_extended, 0, 0, 0});  // the recorded limit stands
    }
    ScopedFakeSysctl sysctl(machine_counts(c.threads, c.cores, c.packages));
    Processor processor;
    expect_probe(processor, c);
    EXPECT_EQ(processor.cores_, c.cores);
    EXPECT_EQ(processor.packages_, c.packages);
    EXPECT_EQ(processor.l4_sharing_, 0u);
    EXPECT_EQ(processor.l1d_cache_count(), c.l1d_count);
    EXPECT_EQ(processor.l2_cache_count(), c.l2_count);
    EXPECT_EQ(processor.l3_cache_count(), c.l3_count);
  }
}

TEST_F(ProcessorTest, RealLeaf2DescriptorsMatchLeaf4) {
  // The leaf-2 descriptors of two dumps, with leaf 4 hidden, give the sizes
  // their leaf 4 gives.
  for (const char* chip : {"Intel Nehalem-EP engineering sample", "Intel Xeon E5462 (Harpertown)"}) {
    SCOPED_TRACE(chip);
    ScopedFakeCpu::Table table = testing_support::table_of(testing_support::real_cpu_dump(chip));
    X86Cache by_leaf4;
    {
      ScopedFakeCpu cpu(table);
      x86_intel_cache(&by_leaf4);
    }
    table[{0, 0}].eax = 3;
    X86Cache by_leaf2;
    ScopedFakeCpu cpu(table);
    x86_intel_cache(&by_leaf2);
    EXPECT_EQ(by_leaf2.l1i_size, by_leaf4.l1i_size);
    EXPECT_EQ(by_leaf2.l1d_size, by_leaf4.l1d_size);
    EXPECT_EQ(by_leaf2.l2_size, by_leaf4.l2_size);
    EXPECT_EQ(by_leaf2.l3_size, by_leaf4.l3_size);
  }
}

// ---------------------------------------------------------------------------
// The real host, against what Linux reports. Only facts that the kernel
// defines as the probe does are compared; where the host lacks one, the test
// says so and goes on. Brands, family rules and caches of other machines are
// covered by the recorded machines above.

void note(const std::string& text) { std::cout << "note: " << text << "\n"; }

// Size in bytes of the last cache of `cpu` with that level and type in its
// /sys cache folder; nothing when the folder lists none.
std::optional<uint64_t> linux_cache_size(int cpu, int level, const std::string& type) {
  std::optional<uint64_t> found;
  for (int index = 0; index < 32; ++index) {
    const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) +
                            "/cache/index" + std::to_string(index);
    std::ifstream level_file(dir + "/level");
    if (!level_file) break;
    int found_level = 0;
    std::string found_type, size;
    level_file >> found_level;
    std::ifstream(dir + "/type") >> found_type;
    std::ifstream(dir + "/size") >> size;
    if (found_level != level || found_type != type || size.empty() ||
        !std::isdigit(static_cast<unsigned char>(size[0])))
      continue;
    uint64_t value = std::stoull(size);
    if (size.back() == 'K') value <<= 10;
    if (size.back() == 'M') value <<= 20;
    found = value;
  }
  return found;
}

// The processor description built on one processor; `cpu` gets its number.
std::unique_ptr<Processor> probe_on_one_cpu(int* cpu) {
  std::unique_ptr<Processor> processor;
  *cpu = testing_support::run_on_one_cpu(
      [&] { processor = std::make_unique<Processor>(); });
  return processor;
}

TEST_F(ProcessorTest, RealHostAgreesWithLinux) {
  int cpu = -1;
  const std::unique_ptr<Processor> probe = probe_on_one_cpu(&cpu);
  const Processor& processor = *probe;
  note("probed on cpu " + std::to_string(cpu) + ": " + processor.cpu_id_ + ", brand '" +
       processor.brand_ + "', name '" + processor.name_ + "'");

  // Logical processors: those online, as the kernel counts them.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) {
    EXPECT_EQ(processor.threads_, static_cast<uint32_t>(online));
  } else {
    note("no online processor count: threads not compared");
  }
  EXPECT_GE(processor.cores_, 1u);
  EXPECT_LE(processor.cores_, processor.threads_);
  EXPECT_GE(processor.packages_, 1u);

  // The kernel's vendor_id is CPUID leaf 0's text, "unknown" when empty.
  const std::map<std::string, std::string> info = testing_support::cpuinfo_block(cpu);
  const auto field = [&info](const std::string& key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
  };
  const std::string vendor = field("vendor_id");
  if (vendor.empty() || vendor == "unknown") {
    note("no vendor_id in /proc/cpuinfo: vendor and signature not compared");
  } else {
    EXPECT_EQ(processor.cpu_id_.substr(0, vendor.size() + 1), vendor + " ");
    const struct {
      const char* text;
      ProcessorVendor vendor;
    } kVendors[] = {{"AuthenticAMD", kProcessorVendorAMD},
                    {"GenuineIntel", kProcessorVendorIntel},
                    {"CentaurHauls", kProcessorVendorCentaur}};
    ProcessorVendor expected = kProcessorVendorOther;
    for (const auto& v : kVendors) {
      if (vendor == v.text) expected = v.vendor;
    }
    EXPECT_EQ(processor.vendor_, expected) << vendor;

    // Linux adds the extended model for every family from 6 up; our rules do
    // so for family 6 (not for AMD) and for family 15 and its extensions. The
    // stepping is the same bits everywhere.
    const std::string family = field("cpu family");
    const std::string model = field("model");
    const std::string stepping = field("stepping");
    const int family_number = std::atoi(family.c_str());
    if (family.empty() || model.empty() || stepping.empty()) {
      note("no family, model or stepping in /proc/cpuinfo: signature not compared");
    } else if ((family_number == 6 && vendor != "AuthenticAMD") || family_number >= 15) {
      EXPECT_EQ(processor.cpu_id_,
                vendor + " Family " + family + " Model " + model + " Stepping " + stepping);
    } else {
      note("family " + family + ": Linux's model rule is not ours; only the stepping compared");
      const std::string tail = " Stepping " + stepping;
      const std::string& id = processor.cpu_id_;
      EXPECT_TRUE(id.size() >= tail.size() &&
                  id.compare(id.size() - tail.size(), tail.size(), tail) == 0)
          << id << " does not end with" << tail;
    }
    // The kernel trims the brand, cuts it at the first NUL and may name the
    // processor from its own tables; the probe keeps CPUID's text.
    if (trim(processor.brand_) != field("model name"))
      note("kernel model name '" + field("model name") + "' is not CPUID's brand");
  }

  // Caches: an Intel processor with leaf 4 gives the kernel its cache folders
  // from the same leaf and the same product of ways, partitions, line size
  // and sets. AMD's legacy leaves, which the probe reads, are not what the
  // kernel reads.
  if (processor.vendor_ != kProcessorVendorIntel || cpuid(0).eax < 4) {
    note("caches not compared: the kernel sizes them from other leaves on this processor");
  } else if (cpu < 0) {
    note("caches not compared: the probe could not be held on one core");
  } else {
    const struct {
      const char* what;
      int level;
      const char* type;
      uint32_t size;
    } kCaches[] = {
        {"level-1 instruction", 1, "Instruction", processor.l1i_size_},
        {"level-1 data", 1, "Data", processor.l1d_size_},
        {"level 2", 2, "Unified", processor.l2_size_},
        {"level 3", 3, "Unified", processor.l3_size_},
        {"level 4", 4, "Unified", processor.l4_size_},
    };
    for (const auto& c : kCaches) {
      if (std::optional<uint64_t> size = linux_cache_size(cpu, c.level, c.type)) {
        EXPECT_EQ(c.size, *size) << c.what;
      } else {
        note(std::string("no ") + c.what + " cache folder for cpu " + std::to_string(cpu) +
             ": not compared");
      }
    }
  }
}

}  // namespace
