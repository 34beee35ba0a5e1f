/*
 * Tests CPUFeatures detection, first on a fake processor and operating system, then on the real
 * host. Machine describes CPUID registers, XCR0 and a sysctl table, and Installed loads a Machine
 * into a ScopedFakeCpu and a ScopedFakeSysctl. A CPUFeatures built, or a static get_ test run,
 * while that Installed lives sees those fakes. detected() builds one CPUFeatures under an
 * Installed, checks each static getter against the stored flag and returns the names of the set
 * flags in table order, which most tests compare with an expected string. The host tests pin
 * detection to one processor, compare it with the kernel's /proc/cpuinfo flag line, and check the
 * global is_*_available queries against CPUFeatures::instance().
 */
#include "base/gadget/cpu_features.h"

#include <sched.h>
#include <sys/utsname.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "platform/sysctl.h"
#include "support/live_host.h"

namespace {

// CPUID bits the feature tests read (Intel SDM vol. 2A, CPUID).
constexpr uint32_t kEcx1Sse3 = 1u << 0;
constexpr uint32_t kEcx1Pclmul = 1u << 1;
constexpr uint32_t kEcx1Fma = 1u << 12;
constexpr uint32_t kEcx1Sse41 = 1u << 19;
constexpr uint32_t kEcx1Aes = 1u << 25;
constexpr uint32_t kEcx1Osxsave = 1u << 27;
constexpr uint32_t kEcx1Avx = 1u << 28;
constexpr uint32_t kEdx1Sse = 1u << 25;
constexpr uint32_t kEdx1Sse2 = 1u << 26;
constexpr uint32_t kEbx7Avx2 = 1u << 5;
constexpr uint32_t kEbx7Avx512f = 1u << 16;
constexpr uint32_t kEbx7Avx512dq = 1u << 17;
constexpr uint32_t kEbx7Sha = 1u << 29;
constexpr uint32_t kEbx7Avx512bw = 1u << 30;
constexpr uint32_t kEbx7Avx512vl = 1u << 31;
constexpr uint32_t kEcx7Vaes = 1u << 9;
constexpr uint32_t kEcx7Avx512vnni = 1u << 11;
constexpr uint32_t kEax71AvxVnni = 1u << 4;
constexpr uint32_t kEdx7Avx512fp16 = 1u << 23;
constexpr uint32_t kEdx7AmxInt8 = 1u << 25;
// XCR0: x87, SSE and AVX register state.
constexpr uint64_t kXcr0X87 = 1u << 0;
constexpr uint64_t kXcr0Sse = 1u << 1;
constexpr uint64_t kXcr0Avx = 1u << 2;
// The 0xe0 adds bits 5 to 7, making the full value 0xe7.
constexpr uint64_t kXcr0Full = kXcr0X87 | kXcr0Sse | kXcr0Avx | 0xe0;  // with AVX-512 state

// A fake processor and operating system, described by the registers the tests
// read; installed with Install.
struct Machine {
  // At 7 the leaf-7 flags are tested; HighestBasicLeafGuards shows that 1 to 6 drop them and that
  // 0 drops every CPUID-based flag.
  uint32_t max_leaf = 7;
  // OSXSAVE is set by default so that XCR0 is read; with the x87, SSE and AVX state in xcr0 below,
  // the base machine passes the AVX register check.
  uint32_t ecx1 = kEcx1Osxsave;
  uint32_t edx1 = 0;
  uint32_t ebx7 = 0;
  uint32_t ecx7 = 0;
  uint32_t edx7 = 0;
  uint32_t eax71 = 0;
  uint64_t xcr0 = kXcr0X87 | kXcr0Sse | kXcr0Avx;
  // Empty by default, so the base machine makes no operating-system reports and no AVX-512 flag
  // can come out true.
  platform::ScopedFakeSysctl::Table sysctl;
};

// Everything an x86 processor of this family can report, with the operating
// system's AVX-512 reports.
Machine everything() {
  Machine m;
  m.ecx1 = kEcx1Sse3 | kEcx1Pclmul | kEcx1Fma | kEcx1Sse41 | kEcx1Aes | kEcx1Osxsave | kEcx1Avx;
  m.edx1 = kEdx1Sse | kEdx1Sse2;
  m.ebx7 = kEbx7Avx2 | kEbx7Avx512f | kEbx7Avx512dq | kEbx7Sha | kEbx7Avx512bw | kEbx7Avx512vl;
  m.ecx7 = kEcx7Vaes | kEcx7Avx512vnni;
  m.edx7 = kEdx7Avx512fp16 | kEdx7AmxInt8;
  m.eax71 = kEax71AvxVnni;
  m.xcr0 = kXcr0Full;
  // These two reports are what let avx512f and avx512vnni come out true; EachBitSetsItsFlag shows
  // the CPUID bits alone are not enough.
  m.sysctl = {{"hw.optional.avx512f", platform::sysctl_bytes_u32(1)},
              {"hw.optional.avx512vnni", platform::sysctl_bytes_u32(1)}};
  return m;
}

class Installed {
 public:
  // The fakes are held as members for this object's lifetime, so a CPUFeatures must be constructed
  // while an Installed is in scope for it to see this machine.
  explicit Installed(const Machine& m) : cpu_({}, m.xcr0), sysctl_(m.sysctl) {
    // Leaf 0 eax carries max_leaf, the value the detection compares before leaves 1 and 7 are
    // used.
    cpu_.set_leaf(0, 0, {m.max_leaf, 0x756e6547, 0x6c65746e, 0x49656e69});  // "GenuineIntel"
    cpu_.set_leaf(1, 0, {0x000906ea, 0, m.ecx1, m.edx1});
    // Leaf 7 subleaf 0 reports 1 in eax as its highest subleaf, so subleaf 1, which carries the
    // AVX-VNNI bit, is offered too.
    cpu_.set_leaf(7, 0, {1, m.ebx7, m.ecx7, m.edx7});
    cpu_.set_leaf(7, 1, {m.eax71, 0, 0, 0});
  }
  platform::ScopedFakeCpu& cpu() { return cpu_; }

 private:
  platform::ScopedFakeCpu cpu_;
  platform::ScopedFakeSysctl sysctl_;
};

// One flag: its name, the static test, and the constructor's stored result.
struct Flag {
  const char* name;
  bool (*get)();
  // A pointer to a const member function, called as (features.*flag)().
  bool (CPUFeatures::*flag)() const;
};

// detected() walks these rows in order, so every expected flag string in the tests follows this
// order.
const Flag kFlags[] = {
    {"aesni", &CPUFeatures::get_aesni, &CPUFeatures::aesni},
    {"pclmul", &CPUFeatures::get_pclmul, &CPUFeatures::pclmul},
    {"vaes512", &CPUFeatures::get_vaes512, &CPUFeatures::vaes512},
    {"vaes256", &CPUFeatures::get_vaes256, &CPUFeatures::vaes256},
    {"sse", &CPUFeatures::get_sse, &CPUFeatures::sse},
    {"sse2", &CPUFeatures::get_sse2, &CPUFeatures::sse2},
    {"sse3", &CPUFeatures::get_sse3, &CPUFeatures::sse3},
    {"sse41", &CPUFeatures::get_sse41, &CPUFeatures::sse41},
    {"avx", &CPUFeatures::get_avx, &CPUFeatures::avx},
    {"avx2", &CPUFeatures::get_avx2, &CPUFeatures::avx2},
    {"avxvnni", &CPUFeatures::get_avxvnni, &CPUFeatures::avxvnni},
    {"avx512f", &CPUFeatures::get_avx512f, &CPUFeatures::avx512f},
    {"avx512dq", &CPUFeatures::get_avx512dq, &CPUFeatures::avx512dq},
    {"avx512bw", &CPUFeatures::get_avx512bw, &CPUFeatures::avx512bw},
    {"avx512vl", &CPUFeatures::get_avx512vl, &CPUFeatures::avx512vl},
    {"avx512vnni", &CPUFeatures::get_avx512vnni, &CPUFeatures::avx512vnni},
    {"avx512fp16", &CPUFeatures::get_avx512fp16, &CPUFeatures::avx512fp16},
    {"fma", &CPUFeatures::get_fma, &CPUFeatures::fma},
    {"amxint8", &CPUFeatures::get_amxint8, &CPUFeatures::amxint8},
    {"shani", &CPUFeatures::get_shani, &CPUFeatures::shani},
    {"armv8_aes", &CPUFeatures::get_armv8_aes, &CPUFeatures::armv8_aes},
    {"armv8_sha1", &CPUFeatures::get_armv8_sha1, &CPUFeatures::armv8_sha1},
    {"armv8_sha2", &CPUFeatures::get_armv8_sha2, &CPUFeatures::armv8_sha2},
    {"armv8_fp16", &CPUFeatures::get_armv8_fp16, &CPUFeatures::armv8_fp16},
    {"armv8_sve", &CPUFeatures::get_armv8_sve, &CPUFeatures::armv8_sve},
    {"armv8_dotprod", &CPUFeatures::get_armv8_dotprod, &CPUFeatures::armv8_dotprod},
    {"armv8_i8mm", &CPUFeatures::get_armv8_i8mm, &CPUFeatures::armv8_i8mm},
    {"armv8_sme", &CPUFeatures::get_armv8_sme, &CPUFeatures::armv8_sme},
    {"armv8_sme2", &CPUFeatures::get_armv8_sme2, &CPUFeatures::armv8_sme2},
    {"armv8_sme_i8i32", &CPUFeatures::get_armv8_sme_i8i32, &CPUFeatures::armv8_sme_i8i32},
    {"armv8_sme_f32f32", &CPUFeatures::get_armv8_sme_f32f32, &CPUFeatures::armv8_sme_f32f32},
    {"armv8_sme1_i8i32", &CPUFeatures::get_armv8_sme1_i8i32, &CPUFeatures::armv8_sme1_i8i32},
    {"armv8_sme1_f32", &CPUFeatures::get_armv8_sme1_f32, &CPUFeatures::armv8_sme1_f32},
    {"armv8_sme2_i8i32", &CPUFeatures::get_armv8_sme2_i8i32, &CPUFeatures::armv8_sme2_i8i32},
    {"armv8_sme2_f32", &CPUFeatures::get_armv8_sme2_f32, &CPUFeatures::armv8_sme2_f32},
    {"riscv_v", &CPUFeatures::get_riscv_v, &CPUFeatures::riscv_v},
    {"riscv_zvkb", &CPUFeatures::get_riscv_zvkb, &CPUFeatures::riscv_zvkb},
    {"riscv_zvkg", &CPUFeatures::get_riscv_zvkg, &CPUFeatures::riscv_zvkg},
    {"riscv_zvkned", &CPUFeatures::get_riscv_zvkned, &CPUFeatures::riscv_zvkned},
    {"riscv_zvfh", &CPUFeatures::get_riscv_zvfh, &CPUFeatures::riscv_zvfh},
};

// The names of the flags the constructor set, space-separated in member
// order; also checks that each static test agrees with the stored flag.
std::string detected(const Machine& m) {
  // Installed comes first because the CPUFeatures constructor reads the fakes, and the static
  // getters below read them again while they are still installed.
  Installed installed(m);
  CPUFeatures features;
  std::string names;
  for (const Flag& flag : kFlags) {
    const bool stored = (features.*flag.flag)();
    // The static getter, run again now, must match what the constructor stored on the same
    // machine; a mismatch names the flag.
    EXPECT_EQ(flag.get(), stored) << flag.name;
    if (stored) {
      // The separator goes only before the second and later names, leaving no leading or trailing
      // space.
      names += names.empty() ? "" : " ";
      names += flag.name;
    }
  }
  return names;
}

TEST(CPUFeaturesTest, HoldsFortyOneByteFlags) {
  // Forty rows against a 40-byte object means one byte per flag and no other member; adding a flag
  // changes both numbers and needs a new row in kFlags.
  EXPECT_EQ(std::size(kFlags), 40u);
  EXPECT_EQ(sizeof(CPUFeatures), 40u);
}

TEST(CPUFeaturesTest, EverythingReported) {
  // AVX-512 FP16 and AMX are never reported, whatever CPUID says; no Arm or
  // RISC-V flag is ever set.
  EXPECT_EQ(detected(everything()),
            "aesni pclmul vaes512 vaes256 sse sse2 sse3 sse41 avx avx2 avxvnni avx512f avx512dq "
            "avx512bw avx512vl avx512vnni fma shani");
}

struct BitCase {
  const char* what;
  Machine machine;
  const char* flags;
};

// Starts from the base Machine and applies one change; the captureless lambdas in the table
// convert to the function pointer this takes.
Machine with(void (*change)(Machine&)) {
  Machine m;
  change(m);
  return m;
}

// Each bit sets its own flag and nothing else; the base machine has leaf 7,
// OSXSAVE and the AVX register state, and no operating-system reports.
TEST(CPUFeaturesTest, EachBitSetsItsFlag) {
  // vaes256 needs AVX2 beside the VAES bit. AVX-512 CPUID bits count only with the avx512f report,
  // and dq, bw and vl each need that report plus their own bit. avx512vnni comes from its own
  // report alone, and a one-byte report value reads as true just like a four-byte one.
  const BitCase cases[] = {
      {"nothing", Machine(), ""},
      {"leaf 1 ecx 25", with([](Machine& m) { m.ecx1 |= kEcx1Aes; }), "aesni"},
      {"leaf 1 ecx 1", with([](Machine& m) { m.ecx1 |= kEcx1Pclmul; }), "pclmul"},
      {"leaf 1 edx 25", with([](Machine& m) { m.edx1 |= kEdx1Sse; }), "sse"},
      {"leaf 1 edx 26", with([](Machine& m) { m.edx1 |= kEdx1Sse2; }), "sse2"},
      {"leaf 1 ecx 0", with([](Machine& m) { m.ecx1 |= kEcx1Sse3; }), "sse3"},
      {"leaf 1 ecx 19", with([](Machine& m) { m.ecx1 |= kEcx1Sse41; }), "sse41"},
      {"leaf 1 ecx 28", with([](Machine& m) { m.ecx1 |= kEcx1Avx; }), "avx"},
      {"leaf 1 ecx 12", with([](Machine& m) { m.ecx1 |= kEcx1Fma; }), "fma"},
      {"leaf 7 ebx 5", with([](Machine& m) { m.ebx7 |= kEbx7Avx2; }), "avx2"},
      {"leaf 7 ebx 29", with([](Machine& m) { m.ebx7 |= kEbx7Sha; }), "shani"},
      {"leaf 7/1 eax 4", with([](Machine& m) { m.eax71 |= kEax71AvxVnni; }), "avxvnni"},
      {"leaf 7 ecx 9 alone", with([](Machine& m) { m.ecx7 |= kEcx7Vaes; }), ""},
      {"leaf 7 ebx 5 and ecx 9", with([](Machine& m) { m.ebx7 |= kEbx7Avx2; m.ecx7 |= kEcx7Vaes; }),
       "vaes256 avx2"},
      {"AVX-512 bits without the report",
       with([](Machine& m) {
         m.ebx7 |= kEbx7Avx512f | kEbx7Avx512dq | kEbx7Avx512bw | kEbx7Avx512vl;
         m.ecx7 |= kEcx7Vaes | kEcx7Avx512vnni;
       }),
       ""},
      {"avx512f report alone",
       with([](Machine& m) { m.sysctl["hw.optional.avx512f"] = platform::sysctl_bytes_u32(1); }),
       "avx512f"},
      {"avx512f report and ebx 17",
       with([](Machine& m) {
         m.sysctl["hw.optional.avx512f"] = platform::sysctl_bytes_u32(1);
         m.ebx7 |= kEbx7Avx512dq;
       }),
       "avx512f avx512dq"},
      {"avx512f report and ebx 30",
       with([](Machine& m) {
         m.sysctl["hw.optional.avx512f"] = platform::sysctl_bytes_u32(1);
         m.ebx7 |= kEbx7Avx512bw;
       }),
       "avx512f avx512bw"},
      {"avx512f report and ebx 31",
       with([](Machine& m) {
         m.sysctl["hw.optional.avx512f"] = platform::sysctl_bytes_u32(1);
         m.ebx7 |= kEbx7Avx512vl;
       }),
       "avx512f avx512vl"},
      {"avx512f report read as one byte",
       with([](Machine& m) { m.sysctl["hw.optional.avx512f"] = std::string(1, '\x01'); }),
       "avx512f"},
      {"avx512f report of 0",
       with([](Machine& m) {
         // A report of 0 turns off avx512f, and with it dq, bw and vl, despite their CPUID bits.
         m.sysctl["hw.optional.avx512f"] = platform::sysctl_bytes_u32(0);
         m.ebx7 |= kEbx7Avx512dq | kEbx7Avx512bw | kEbx7Avx512vl;
       }),
       ""},
      {"avx512vnni report alone",
       with([](Machine& m) { m.sysctl["hw.optional.avx512vnni"] = platform::sysctl_bytes_u32(1); }),
       "avx512vnni"},
      {"avx512vnni report without any CPUID leaf",
       with([](Machine& m) {
         // With no CPUID leaf at all, the eight-byte report still sets avx512vnni.
         m.max_leaf = 0;
         m.sysctl["hw.optional.avx512vnni"] = platform::sysctl_bytes_u64(1);
       }),
       "avx512vnni"},
      {"FP16 and AMX bits", with([](Machine& m) { m.edx7 |= kEdx7Avx512fp16 | kEdx7AmxInt8; }), ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(detected(cases[i].machine), cases[i].flags) << "case " << i << ": " << cases[i].what;
  }
}

TEST(CPUFeaturesTest, Vaes512NeedsAllFourBits) {
  // Indexes 0 to 2 remove one of these ebx bits; index 3 removes VAES from ecx instead.
  const uint32_t ebx_bits[] = {kEbx7Avx512dq, kEbx7Avx512bw, kEbx7Avx512vl};
  for (int missing = 0; missing < 4; ++missing) {
    Machine m = everything();
    if (missing < 3) {
      m.ebx7 &= ~ebx_bits[missing];
    } else {
      m.ecx7 &= ~kEcx7Vaes;
    }
    // Installed lives only for this iteration, so each CPUFeatures is built on that iteration's
    // machine.
    Installed installed(m);
    CPUFeatures features;
    EXPECT_FALSE(features.vaes512()) << "missing bit " << missing;
  }
  // With all four bits present, vaes512 is true, which ties each false result above to its missing
  // bit.
  Installed installed(everything());
  EXPECT_TRUE(CPUFeatures().vaes512());
}

TEST(CPUFeaturesTest, AvxRegisterStateGatesTheAvxFlags) {
  // AVX2 reported by CPUID, but the operating system has not enabled the
  // register state: avx, avx2, avxvnni and vaes256 are false; fma and shani
  // need no register state.
  struct StateCase {
    const char* what;
    uint64_t xcr0;
    bool osxsave;
  };
  // Each row breaks the register check a different way: AVX state missing, SSE state missing, no
  // state at all, or OSXSAVE clear so that XCR0 is never read.
  const StateCase cases[] = {
      {"XCR0 without bit 2", kXcr0X87 | kXcr0Sse, true},
      {"XCR0 without bit 1", kXcr0X87 | kXcr0Avx, true},
      {"XCR0 of 0", 0, true},
      {"OSXSAVE clear", kXcr0Full, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Machine m = everything();
    m.xcr0 = cases[i].xcr0;
    if (!cases[i].osxsave) {
      m.ecx1 &= ~kEcx1Osxsave;
    }
    // The expected list lacks avx, avx2, avxvnni and vaes256 but keeps vaes512 and the AVX-512
    // flags, which here follow only the reports and the CPUID bits.
    EXPECT_EQ(detected(m),
              "aesni pclmul vaes512 sse sse2 sse3 sse41 avx512f avx512dq avx512bw avx512vl "
              "avx512vnni fma shani")
        << "case " << i << ": " << cases[i].what;
  }
}

TEST(CPUFeaturesTest, XgetbvRunsOnlyAfterOsxsave) {
  Machine m = everything();
  m.ecx1 &= ~kEcx1Osxsave;
  Installed installed(m);
  CPUFeatures features;
  // Zero XCR0 reads show the register check is skipped outright when OSXSAVE is clear, not merely
  // ignored.
  EXPECT_EQ(installed.cpu().xgetbv_calls(), 0);
}

TEST(CPUFeaturesTest, HighestBasicLeafGuards) {
  // Leaf 0 reporting 0: every CPUID-based flag is false, only the operating
  // system's reports remain.
  Machine none = everything();
  none.max_leaf = 0;
  EXPECT_EQ(detected(none), "avx512f avx512vnni");

  // Leaves 1 to 6: the leaf-7 flags are false, the leaf-1 flags still tested.
  for (uint32_t max_leaf = 1; max_leaf <= 6; ++max_leaf) {
    Machine m = everything();
    m.max_leaf = max_leaf;
    // avx stays because it needs only leaf 1 and the register state; every flag from leaf 7 drops,
    // while avx512f and avx512vnni remain from the reports.
    EXPECT_EQ(detected(m), "aesni pclmul sse sse2 sse3 sse41 avx avx512f avx512vnni fma")
        << "highest basic leaf " << max_leaf;
  }

  // The comparison is unsigned: a huge highest leaf is not below 7.
  Machine huge = everything();
  huge.max_leaf = 0x80000008;
  // Matching the full machine's result shows no flag is lost at a huge highest leaf.
  EXPECT_EQ(detected(huge), detected(everything()));
}

TEST(CPUFeaturesTest, OperatingSystemReportIsReadBeforeCpuid) {
  Machine m = everything();
  // Clearing the table removes both reports; the zero CPUID count that follows shows each AVX-512
  // getter returns false before any CPUID call when its report is absent.
  m.sysctl.clear();
  Installed installed(m);
  EXPECT_FALSE(CPUFeatures::get_avx512f());
  EXPECT_FALSE(CPUFeatures::get_vaes512());
  EXPECT_FALSE(CPUFeatures::get_avx512dq());
  EXPECT_FALSE(CPUFeatures::get_avx512bw());
  EXPECT_FALSE(CPUFeatures::get_avx512vl());
  EXPECT_FALSE(CPUFeatures::get_avx512vnni());
  EXPECT_EQ(installed.cpu().cpuid_calls(), 0);
}

TEST(CPUFeaturesTest, GettersQueryAfreshFlagsStayFixed) {
  Machine m = everything();
  Installed installed(m);
  CPUFeatures features;
  EXPECT_TRUE(features.avx2());

  // The machine changes its report after detection: the getters see it, the
  // constructed flags do not.
  installed.cpu().set_xcr0(kXcr0X87 | kXcr0Sse);
  const int before = installed.cpu().cpuid_calls();
  EXPECT_FALSE(CPUFeatures::get_avx2());
  // CPUID calls made by one get_avx2(); the second call must make as many again, so the getters
  // cache nothing.
  const int one_call = installed.cpu().cpuid_calls() - before;
  EXPECT_GT(one_call, 0);
  EXPECT_FALSE(CPUFeatures::get_avx2());
  EXPECT_EQ(installed.cpu().cpuid_calls() - before, 2 * one_call);
  // The object keeps what its constructor saw, despite the changed machine.
  EXPECT_TRUE(features.avx2());
  EXPECT_TRUE(features.avx());
}

// ---------------------------------------------------------------------------
// The real host, against the kernel's flag list.

// The release of the running kernel as major * 1000 + minor; 0 when unknown.
int kernel_release() {
  utsname names{};
  int major = 0;
  int minor = 0;
  // A release of "5.13.0" gives 5013, the same encoding the named_since values use, such as 3002
  // for 3.2; anything sscanf can't read as two numbers yields 0.
  if (uname(&names) != 0 || std::sscanf(names.release, "%d.%d", &major, &minor) != 2) return 0;
  return major * 1000 + minor;
}

// The "flags" line of processor `cpu` in /proc/cpuinfo, else of the first
// processor listed; empty when there is none.
std::set<std::string> cpuinfo_flags(int cpu) {
  // Splitting the flags field on whitespace gives one set entry per flag name.
  std::istringstream words(testing_support::cpuinfo_block(cpu)["flags"]);
  std::set<std::string> flags;
  std::string word;
  while (words >> word) flags.insert(word);
  return flags;
}

bool kernel_command_line_has(const std::string& option) {
  std::ifstream in("/proc/cmdline");
  std::string word;
  while (in >> word) {
    // rfind from position 0 matches only at the start, making this a prefix test, so
    // "clearcpuid=avx2" matches the option "clearcpuid=".
    if (word.rfind(option, 0) == 0) return true;
  }
  return false;
}

// The detection run on one processor, so that CPUID and the kernel's flag
// line describe the same core; `cpu` gets its number.
std::unique_ptr<CPUFeatures> detect_on_one_cpu(int* cpu) {
  std::unique_ptr<CPUFeatures> features;
  *cpu = testing_support::run_on_one_cpu(
      [&] { features = std::make_unique<CPUFeatures>(); });
  return features;
}

// Each case holds only features whose kernel flags mean what our test means:
// the kernel lists a flag when CPUID reports it and, for the AVX family, when
// it has enabled the register state in XCR0, as our tests require. The AVX-512
// flags come from the kernel's own report, which our tests take as the
// operating system's.
struct KernelFlagCase {
  // Our flag's name, used in traces and notes.
  const char* feature;
  // What CPUFeatures decided on this host.
  bool detected;
  // Every flag listed, spelled as /proc/cpuinfo spells it.
  std::vector<const char*> kernel_flags;
  // Kernel releases before this one may lack the flag's name.
  int named_since;
  // A flag the kernel drops this one without (fma without avx) while our
  // test keeps it; compared only when the kernel lists it. Or null.
  const char* only_with;
};

TEST(CPUFeaturesHostTest, AgreesWithTheKernel) {
  // -1 remains when pinning fails, and cpuinfo_flags then falls back to the first processor.
  int cpu = -1;
  const std::unique_ptr<CPUFeatures> probe = detect_on_one_cpu(&cpu);
  const CPUFeatures& features = *probe;
  if (cpu < 0) std::cout << "note: could not pin the thread; flags of the first processor used\n";
  const std::set<std::string> flags = cpuinfo_flags(cpu);
  if (flags.empty()) {
    GTEST_SKIP() << "no flags line in /proc/cpuinfo: nothing to compare with";
  }
  const int release = kernel_release();
  // clearcpuid= drops names from the list while CPUID still reports them.
  const bool cleared = kernel_command_line_has("clearcpuid=");
  if (cleared) {
    std::cout << "note: clearcpuid= on the kernel command line; only listed flags compared\n";
  }

  // Each row gives our flag, the kernel names that must all be listed, the release that added
  // those names, and an optional guard flag; vaes256 and vaes512 need several names because our
  // tests combine several bits.
  const KernelFlagCase cases[] = {
      {"aesni", features.aesni(), {"aes"}, 3002, nullptr},
      {"pclmul", features.pclmul(), {"pclmulqdq"}, 3002, nullptr},
      {"sse", features.sse(), {"sse"}, 3002, nullptr},
      {"sse2", features.sse2(), {"sse2"}, 3002, nullptr},
      {"sse3", features.sse3(), {"pni"}, 3002, nullptr},
      {"sse41", features.sse41(), {"sse4_1"}, 3002, nullptr},
      {"avx", features.avx(), {"avx"}, 3002, nullptr},
      {"fma", features.fma(), {"fma"}, 3002, "avx"},
      {"avx2", features.avx2(), {"avx2"}, 3010, nullptr},
      {"shani", features.shani(), {"sha_ni"}, 4006, nullptr},
      {"avx512f", features.avx512f(), {"avx512f"}, 3015, nullptr},
      {"avx512dq", features.avx512dq(), {"avx512dq"}, 4001, nullptr},
      {"avx512bw", features.avx512bw(), {"avx512bw"}, 4001, nullptr},
      {"avx512vl", features.avx512vl(), {"avx512vl"}, 4001, nullptr},
      {"avx512vnni", features.avx512vnni(), {"avx512_vnni"}, 4017, nullptr},
      {"vaes256", features.vaes256(), {"avx2", "vaes"}, 4017, nullptr},
      {"vaes512",
       features.vaes512(),
       {"avx512f", "avx512dq", "avx512bw", "avx512vl", "vaes"},
       4017,
       nullptr},
      {"avxvnni", features.avxvnni(), {"avx_vnni"}, 5013, nullptr},
  };
  for (const KernelFlagCase& c : cases) {
    SCOPED_TRACE(c.feature);
    bool listed = true;
    // listed is true only when every name of the row appears.
    for (const char* flag : c.kernel_flags) listed = listed && flags.count(flag) == 1;
    // A row whose guard flag is absent is skipped before either direction is checked.
    if (c.only_with && flags.count(c.only_with) == 0) {
      std::cout << "note: " << c.feature << " not compared: the kernel lists no " << c.only_with
                << "\n";
      continue;
    }
    // A listed flag must be detected. An unlisted one must not be, unless the kernel may be too
    // old to name it or clearcpuid= may have hidden it; then only the first direction is checked.
    if (listed) {
      EXPECT_TRUE(c.detected) << "the kernel lists it";
    } else if (cleared || release < c.named_since) {
      std::cout << "note: " << c.feature << " compared one way only (kernel " << release
                << " or clearcpuid=)\n";
    } else {
      EXPECT_FALSE(c.detected) << "the kernel does not list it";
    }
  }
}

TEST(CPUFeaturesHostTest, QueryFunctionsReadTheInstance) {
  // instance() returns the same object on repeated calls, so every query below is compared with
  // one set of flags.
  const CPUFeatures* features = CPUFeatures::instance();
  EXPECT_EQ(CPUFeatures::instance(), features);
  struct Query {
    const char* name;
    bool (*query)();
    bool (CPUFeatures::*flag)() const;
  };
  const Query queries[] = {
      {"aesni", is_aesni_available, &CPUFeatures::aesni},
      {"pclmul", is_pclmul_available, &CPUFeatures::pclmul},
      {"shani", is_shani_available, &CPUFeatures::shani},
      {"armv8_aes", is_armv8_aes_available, &CPUFeatures::armv8_aes},
      {"armv8_sha1", is_armv8_sha1_available, &CPUFeatures::armv8_sha1},
      {"armv8_sha2", is_armv8_sha2_available, &CPUFeatures::armv8_sha2},
      {"sse41", is_sse41_available, &CPUFeatures::sse41},
      {"avx", is_avx_available, &CPUFeatures::avx},
      {"avx2", is_avx2_available, &CPUFeatures::avx2},
      {"avxvnni", is_avxvnni_available, &CPUFeatures::avxvnni},
      {"avx512vnni", is_avx512vnni_available, &CPUFeatures::avx512vnni},
      {"avx512fp16", is_avx512fp16_available, &CPUFeatures::avx512fp16},
      {"avx512f", is_avx512f_available, &CPUFeatures::avx512f},
      {"avx512dq", is_avx512dq_available, &CPUFeatures::avx512dq},
      {"avx512bw", is_avx512bw_available, &CPUFeatures::avx512bw},
      {"avx512vl", is_avx512vl_available, &CPUFeatures::avx512vl},
      {"amxint8", is_amxint8_available, &CPUFeatures::amxint8},
      {"vaes512", is_vaes512_available, &CPUFeatures::vaes512},
      {"vaes256", is_vaes256_available, &CPUFeatures::vaes256},
      {"fma", is_fma_available, &CPUFeatures::fma},
      {"armv8_sme", is_armv8_sme_available, &CPUFeatures::armv8_sme},
      {"armv8_sme2", is_armv8_sme2_available, &CPUFeatures::armv8_sme2},
      {"armv8_sme_i8i32", is_armv8_sme_i8i32_available, &CPUFeatures::armv8_sme_i8i32},
      {"armv8_sme_f32f32", is_armv8_sme_f32f32_available, &CPUFeatures::armv8_sme_f32f32},
      {"riscv_v", is_riscv_v_available, &CPUFeatures::riscv_v},
      {"riscv_zvkb", is_riscv_zvkb_available, &CPUFeatures::riscv_zvkb},
      {"riscv_zvkg", is_riscv_zvkg_available, &CPUFeatures::riscv_zvkg},
      {"riscv_zvkned", is_riscv_zvkned_available, &CPUFeatures::riscv_zvkned},
      {"riscv_zvfh", is_riscv_zvfh_available, &CPUFeatures::riscv_zvfh},
  };
  for (const Query& q : queries) {
    // Each global query must agree with the stored flag of the shared instance.
    EXPECT_EQ(q.query(), (features->*q.flag)()) << q.name;
  }
  // These ten have no stored flag to compare with; each must return false.
  bool (*const constant_false[])() = {
      is_armv8_neon_available,       is_armv8_dotprod_available,    is_armv8_i8mm_available,
      is_armv8_neon_fp16_available,  is_armv8_sve_available,        is_armv8_sme1_i8i32_available,
      is_armv8_sme1_f32_available,   is_armv8_sme2_i8i32_available, is_armv8_sme2_f32_available,
      is_riscv_xsfvqdotq_available,
  };
  for (size_t i = 0; i < std::size(constant_false); ++i) {
    EXPECT_FALSE(constant_false[i]()) << "constant query " << i;
  }
}

}  // namespace
