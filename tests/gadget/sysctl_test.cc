/*
 * Tests how the sysctl helpers turn raw byte values into integers and text, using a scoped fake
 * and the live Linux host. Most cases put bytes under a name with ScopedFakeSysctl, call a helper,
 * and check the widened number or the cut-down text, including missing, empty and oversized
 * values. The platform tests call platform::sysctlbyname directly to check its length and buffer
 * rules, and check that nested fakes bring back earlier values when they go out of scope. The host
 * tests compare derived names against sysconf and /proc/cpuinfo, and check that unmapped names are
 * absent.
 */
#include "base/gadget/sysctl.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/sysctl.h"
#include "support/fake_sysctl.h"

namespace {

using platform::ScopedFakeSysctl;
using testing_support::text_bytes;
using testing_support::u16_bytes;
using testing_support::u32_bytes;
using testing_support::u64_bytes;
using testing_support::u8_bytes;

// One row of the integer table: when present is false the name is never set and bytes is ignored,
// and expected is what call_sysctl must return.
struct IntegerCase {
  const char* what;
  bool present;
  std::string bytes;
  int64_t expected;
};

TEST(SysctlTest, IntegerReadWidensByReturnedLength) {
  // The rows fix the widening rule: any length from one to eight bytes is read low byte first and
  // zero-extended, so 3 bytes 01 02 03 give 0x030201 and four 0xFF bytes give 4294967295, not -1.
  // Only a full 8 bytes of ones reach -1. Missing, empty and 9-byte values all come back as 0.
  const IntegerCase kCases[] = {
      {"missing name", false, "", 0},
      {"1 byte, zero-extended", true, u8_bytes(0xFF), 0xFF},
      {"2 bytes, zero-extended", true, u16_bytes(0xBEEF), 0xBEEF},
      {"4 bytes, zero-extended, not sign-extended", true, u32_bytes(0xFFFFFFFF), 0xFFFFFFFFll},
      {"4 bytes", true, u32_bytes(12), 12},
      {"8 bytes, the full value", true, u64_bytes(0x123456789ABCDEF0ull), 0x123456789ABCDEF0ll},
      {"8 bytes, all ones", true, u64_bytes(~0ull), -1},
      {"3 bytes keep what the variable holds", true, std::string("\x01\x02\x03", 3), 0x030201},
      {"5 bytes keep what the variable holds", true, std::string("\x01\x02\x03\x04\x05", 5),
       0x0504030201ll},
      {"present but empty", true, std::string(), 0},
      {"9 bytes do not fit and fail", true, std::string(9, '\x01'), 0},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const IntegerCase& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
    // A new fake for each row, so a name set by an earlier row cannot leak into a later one.
    ScopedFakeSysctl fake;
    if (c.present) fake.set("test.value", c.bytes);
    EXPECT_EQ(call_sysctl("test.value"), c.expected);
  }
}

// On either failure the output keeps its old 99. The 16-byte value is larger than uint64_t, so it
// fails just as an absent name does, and only the 4-byte value is written.
TEST(SysctlTest, IntegerReadReportsFailureAndLeavesTheVariable) {
  ScopedFakeSysctl fake({{"hw.present", u32_bytes(7)}, {"hw.wide", std::string(16, '\xAA')}});
  uint64_t value = 99;
  EXPECT_FALSE(read_sysctl_integer("hw.absent", &value));
  EXPECT_EQ(value, 99u);
  EXPECT_FALSE(read_sysctl_integer("hw.wide", &value));
  EXPECT_EQ(value, 99u);
  EXPECT_TRUE(read_sysctl_integer("hw.present", &value));
  EXPECT_EQ(value, 7u);
}

struct TextCase {
  const char* what;
  bool present;
  std::string bytes;
  std::string expected;
};

// The rows imply a 512-byte text buffer: the result stops at the first NUL or at the returned
// length, and one byte is kept for the terminator. So 511 characters plus NUL come back whole, 512
// without NUL lose one, and 513 bytes fail to empty.
TEST(SysctlTest, TextReadStopsAtNulWithinLength) {
  const TextCase kCases[] = {
      {"missing name", false, "", ""},
      {"text with its NUL", true, text_bytes("MacBookPro16,1"), "MacBookPro16,1"},
      {"text without NUL", true, "abc", "abc"},
      {"embedded NUL cuts", true, std::string("ab\0cd\0", 6), "ab"},
      {"empty value", true, "", ""},
      {"only a NUL", true, std::string(1, '\0'), ""},
      {"511 characters and NUL fill the buffer", true, text_bytes(std::string(511, 'x')),
       std::string(511, 'x')},
      {"512 characters without NUL give 511", true, std::string(512, 'y'), std::string(511, 'y')},
      {"513 bytes do not fit and fail", true, std::string(513, 'z'), ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const TextCase& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
    ScopedFakeSysctl fake;
    if (c.present) fake.set("kern.text", c.bytes);
    EXPECT_EQ(call_sysctl_string("kern.text"), c.expected);
  }
}

// A 4-byte 16384 passes through the same widening as an 8-byte one. Any result below 4096,
// including 0, a missing name and an all-ones 8-byte value, is raised to 4096.
TEST(SysctlTest, PageSizeIsNeverBelow4096) {
  struct {
    bool present;
    std::string bytes;
    int64_t expected;
  } const kCases[] = {
      {false, "", 4096},
      {true, u64_bytes(4096), 4096},
      {true, u64_bytes(16384), 16384},
      {true, u32_bytes(16384), 16384},
      {true, u64_bytes(1024), 4096},
      {true, u64_bytes(0), 4096},
      {true, u64_bytes(4097), 4097},
      // A negative 64-bit value compares below 4097 (signed comparison).
      {true, u64_bytes(~0ull), 4096},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    ScopedFakeSysctl fake;
    if (kCases[i].present) fake.set("hw.pagesize", kCases[i].bytes);
    EXPECT_EQ(page_size(), kCases[i].expected);
  }
}

// The order is hw.logicalcpu, then hw.ncpu when logicalcpu is absent, then 1 when both are
// missing. Each block has its own fake, so the cases do not mix.
TEST(SysctlTest, ThreadsAvailableFallsBackToNcpuThenOne) {
  {
    ScopedFakeSysctl fake({{"hw.logicalcpu", u32_bytes(12)}, {"hw.ncpu", u32_bytes(16)}});
    EXPECT_EQ(threads_available(), 12);
  }
  {
    ScopedFakeSysctl fake({{"hw.ncpu", u32_bytes(8)}});
    EXPECT_EQ(threads_available(), 8);
  }
  {
    ScopedFakeSysctl fake;
    EXPECT_EQ(threads_available(), 1);
  }
  {
    // A present value of 0 is a successful read, not a failure.
    ScopedFakeSysctl fake({{"hw.logicalcpu", u32_bytes(0)}, {"hw.ncpu", u32_bytes(8)}});
    EXPECT_EQ(threads_available(), 0);
  }
  {
    // The 64-bit value is returned by its low 32 bits.
    ScopedFakeSysctl fake({{"hw.logicalcpu", u64_bytes(0x100000005ull)}});
    EXPECT_EQ(threads_available(), 5);
  }
}

// hw.memsize has no fallback: a missing name gives 0.
TEST(SysctlTest, MemorySizeReadsMemsize) {
  {
    ScopedFakeSysctl fake({{"hw.memsize", u64_bytes(17179869184ull)}});
    EXPECT_EQ(memory_size(), 17179869184ll);
  }
  {
    ScopedFakeSysctl fake;
    EXPECT_EQ(memory_size(), 0);
  }
}

// The fake holds a 4-byte value, so the buffers are chosen around that length: 2 bytes are too few
// and 8 are more than enough.
TEST(SysctlPlatformTest, RawReadFollowsTheBsdContract) {
  ScopedFakeSysctl fake({{"hw.ncpu", u32_bytes(8)}});
  // Null buffer: only the length.
  size_t length = 0;
  EXPECT_EQ(platform::sysctlbyname("hw.ncpu", nullptr, &length), 0);
  EXPECT_EQ(length, 4u);
  // A buffer too small fails and is left alone.
  uint16_t small = 0x5A5A;
  length = sizeof(small);
  EXPECT_EQ(platform::sysctlbyname("hw.ncpu", &small, &length), -1);
  EXPECT_EQ(small, 0x5A5A);
  // A larger buffer gets the bytes and the length written.
  unsigned char big[8];
  std::memset(big, 0xEE, sizeof(big));
  length = sizeof(big);
  EXPECT_EQ(platform::sysctlbyname("hw.ncpu", big, &length), 0);
  EXPECT_EQ(length, 4u);
  // big[0] holds 8 because the value is stored low byte first. big[4] keeps its 0xEE fill, which
  // shows that only the value's 4 bytes are copied.
  EXPECT_EQ(big[0], 8);
  EXPECT_EQ(big[4], 0xEE);
  // Missing names and null arguments fail.
  length = sizeof(big);
  EXPECT_EQ(platform::sysctlbyname("hw.nothing", big, &length), -1);
  EXPECT_EQ(platform::sysctlbyname(nullptr, big, &length), -1);
  EXPECT_EQ(platform::sysctlbyname("hw.ncpu", big, nullptr), -1);
}

TEST(SysctlPlatformTest, NestedFakesRestoreOnDestruction) {
  // The host's value is taken before any fake exists, so the last check can show that everything
  // was restored.
  const std::optional<std::string> host = platform::sysctl_raw("hw.ncpu");
  {
    ScopedFakeSysctl outer({{"hw.ncpu", u32_bytes(2)}});
    {
      ScopedFakeSysctl inner({{"hw.ncpu", u32_bytes(64)}});
      EXPECT_EQ(call_sysctl("hw.ncpu"), 64);
      inner.remove("hw.ncpu");
      // Removing the name in the inner fake hides the outer fake's 2 as well, so the read finds
      // nothing and gives 0.
      EXPECT_EQ(call_sysctl("hw.ncpu"), 0);
    }
    EXPECT_EQ(call_sysctl("hw.ncpu"), 2);
  }
  EXPECT_EQ(platform::sysctl_raw("hw.ncpu"), host);
}

// What this Linux host answers, against what the C library reports.
TEST(SysctlHostTest, CountsAndSizesMatchTheHost) {
  // No fake is installed here, so each name resolves through the platform layer on the real host.
  // hw.logicalcpu is 4 bytes wide and hw.memsize is 8.
  const std::optional<std::string> logical = platform::sysctl_raw("hw.logicalcpu");
  ASSERT_TRUE(logical);
  EXPECT_EQ(logical->size(), 4u);
  EXPECT_EQ(call_sysctl("hw.logicalcpu"), sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(call_sysctl("hw.ncpu"), sysconf(_SC_NPROCESSORS_CONF));
  EXPECT_EQ(threads_available(), sysconf(_SC_NPROCESSORS_ONLN));

  const std::optional<std::string> memsize = platform::sysctl_raw("hw.memsize");
  ASSERT_TRUE(memsize);
  EXPECT_EQ(memsize->size(), 8u);
  // The installed memory, never less than the usable total.
  EXPECT_GE(memory_size(), static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
  EXPECT_EQ(call_sysctl("hw.pagesize"), sysconf(_SC_PAGESIZE));
  // page_size is the host page size raised to the 4096 floor.
  EXPECT_EQ(page_size(), std::max<int64_t>(4096, sysconf(_SC_PAGESIZE)));

  // Topology, where /sys publishes it.
  const int64_t threads = call_sysctl("hw.logicalcpu");
  if (platform::sysctl_raw("hw.physicalcpu")) {
    EXPECT_GE(call_sysctl("hw.physicalcpu"), 1);
    EXPECT_LE(call_sysctl("hw.physicalcpu"), threads);
  }
  if (platform::sysctl_raw("hw.packages")) {
    EXPECT_GE(call_sysctl("hw.packages"), 1);
    EXPECT_LE(call_sysctl("hw.packages"), threads);
  }
  if (std::optional<std::string> frequency = platform::sysctl_raw("hw.cpufrequency")) {
    EXPECT_EQ(frequency->size(), 8u);
    EXPECT_GT(call_sysctl("hw.cpufrequency"), 0);
  }
  if (std::optional<std::string> model = platform::sysctl_raw("hw.model")) {
    ASSERT_FALSE(model->empty());
    EXPECT_EQ(model->back(), '\0');
    // The raw model bytes end in a NUL. The string reader drops it, so adding one NUL back must
    // give the raw bytes exactly.
    EXPECT_EQ(call_sysctl_string("hw.model") + std::string(1, '\0'), *model);
  }
}

TEST(SysctlHostTest, InstructionSetOptionsFollowCpuinfoFlags) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::string flags;
  while (std::getline(cpuinfo, line)) {
    // rfind from position 0 is a prefix test. The search stops at the first flags line.
    if (line.rfind("flags", 0) == 0) {
      // Putting a space on each side of the flag list lets the searches below match whole flag
      // tokens, never part of a longer flag name.
      flags = " " + line.substr(line.find(':') + 1) + " ";
      break;
    }
  }
  if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  // The boolean from find converts to 1 or 0 for the comparison. The cpuinfo token avx512_vnni has
  // an underscore that the sysctl name lacks.
  EXPECT_EQ(call_sysctl("hw.optional.avx512f"), flags.find(" avx512f ") != std::string::npos);
  EXPECT_EQ(call_sysctl("hw.optional.avx512vnni"),
            flags.find(" avx512_vnni ") != std::string::npos);
  EXPECT_EQ(platform::sysctl_raw("hw.optional.avx512f")->size(), 4u);
}

TEST(SysctlHostTest, NamesWithoutALinuxEquivalentAreMissing) {
  // The list includes an empty name, perflevel indexes that are not numbers (-1, x) and an unknown
  // field. Each must be absent raw, read as 0, and read as empty text.
  for (const char* name : {"sysctl.proc_translated", "hw.busfrequency", "hw.engineering_sample",
                           "kern.osreleasetype", "hw.no.such.name", "", "hw.perflevel-1.logicalcpu",
                           "hw.perflevelx.logicalcpu", "hw.perflevel0.unknown"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(platform::sysctl_raw(name));
    EXPECT_EQ(call_sysctl(name), 0);
    EXPECT_EQ(call_sysctl_string(name), "");
  }
  // Performance levels exist only together with their count.
  if (!platform::sysctl_raw("hw.nperflevels")) {
    EXPECT_FALSE(platform::sysctl_raw("hw.perflevel0.logicalcpu"));
    EXPECT_FALSE(platform::sysctl_raw("hw.perflevel1.l2cachesize"));
  } else {
    EXPECT_GE(call_sysctl("hw.perflevel0.logicalcpu"), 1);
  }
}

}  // namespace
