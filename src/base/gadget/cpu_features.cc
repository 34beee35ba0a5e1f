/*
 * Decides which x86 extensions this process can use by combining CPUID feature bits, an XCR0 check
 * that the operating system saves SSE and AVX register state, and sysctl reports for AVX-512. The
 * constructor runs every get_* test once inside one ScopedMachineProbe and stores the results, and
 * instance() keeps that single object for the whole process. The is_*_available functions read the
 * stored flags, creating the instance on first use, except the trailing group, which returns false
 * without touching it. The get_* tests repeat their queries on every call, so only the stored
 * flags are cheap to read.
 */
#include "base/gadget/cpu_features.h"

#include "base/gadget/cpuid.h"
#include "base/gadget/sysctl.h"
#include "platform/probe.h"

namespace {

// XCR0 state bits the operating system enables for SSE (bit 1) and AVX
// (bit 2) registers.
constexpr unsigned int kXcr0SseAvxState = 0x6;

// CPUID leaf 1 ecx (Intel SDM vol. 2A, table 3-10).
constexpr unsigned int kLeaf1EcxSse3 = 1u << 0;
constexpr unsigned int kLeaf1EcxPclmul = 1u << 1;
constexpr unsigned int kLeaf1EcxFma = 1u << 12;
constexpr unsigned int kLeaf1EcxSse41 = 1u << 19;
constexpr unsigned int kLeaf1EcxAes = 1u << 25;
constexpr unsigned int kLeaf1EcxAvx = 1u << 28;
// CPUID leaf 1 edx (table 3-11).
constexpr unsigned int kLeaf1EdxSse = 1u << 25;
constexpr unsigned int kLeaf1EdxSse2 = 1u << 26;
// CPUID leaf 7 sub-leaf 0 ebx and ecx (table 3-8).
constexpr unsigned int kLeaf7EbxAvx2 = 1u << 5;
constexpr unsigned int kLeaf7EbxAvx512dq = 1u << 17;
constexpr unsigned int kLeaf7EbxSha = 1u << 29;
constexpr unsigned int kLeaf7EbxAvx512bw = 1u << 30;
constexpr unsigned int kLeaf7EbxAvx512vl = 1u << 31;
constexpr unsigned int kLeaf7EcxVaes = 1u << 9;
// CPUID leaf 7 sub-leaf 1 eax.
constexpr unsigned int kLeaf7Sub1EaxAvxVnni = 1u << 4;

// The operating system's own reports of AVX-512 support.
constexpr const char kSysctlAvx512f[] = "hw.optional.avx512f";
constexpr const char kSysctlAvx512vnni[] = "hw.optional.avx512vnni";

// Any nonzero sysctl value counts as support; zero means the operating system does not report the
// feature.
bool os_reports(const char* name) {
  return call_sysctl(name) != 0;
}

// Every AVX-family test except the AVX-512 ones checks this first, so a CPU with the CPUID bits
// but no OS-enabled register state reports false.
bool has_avx_state() {
  return xcr0_bitcheck(kXcr0SseAvxState);
}

// Reads leaf 1 into `result`; false when the processor reports no basic
// leaf beyond 0.
bool read_leaf1(CPUIDResult* result) {
  // Leaf 0 eax is the highest basic leaf; zero means leaf 1 cannot be read, and every leaf-1 test
  // then reports false.
  if (cpuid(0).eax == 0) {
    return false;
  }
  *result = cpuid(1);
  return true;
}

// Reads leaf 7 `subleaf` into `result`; false when the highest basic leaf
// is below 7.
bool read_leaf7(unsigned int subleaf, CPUIDResult* result) {
  // A processor whose highest basic leaf is 6 fails here, so AVX2, SHA, VAES and the AVX-512
  // sub-feature tests all report false.
  if (cpuid(0).eax < 7) {
    return false;
  }
  *result = cpuid(7, subleaf);
  return true;
}

bool leaf1_ecx(unsigned int mask) {
  CPUIDResult r;
  // The masked bits must all be set; each call executes leaf 0 and leaf 1 afresh.
  return read_leaf1(&r) && (r.ecx & mask) == mask;
}

bool leaf1_edx(unsigned int mask) {
  CPUIDResult r;
  return read_leaf1(&r) && (r.edx & mask) == mask;
}

bool leaf7_ebx_ecx(unsigned int ebx_mask, unsigned int ecx_mask) {
  CPUIDResult r;
  // An empty mask always passes because (x & 0) == 0, so leaf7_ebx_ecx(kLeaf7EbxAvx2, 0) tests
  // only the ebx bit.
  return read_leaf7(0, &r) && (r.ebx & ebx_mask) == ebx_mask && (r.ecx & ecx_mask) == ecx_mask;
}

}  // namespace

// The probe object lives until the constructor returns, covering every test below; the order of
// the tests does not affect their results.
CPUFeatures::CPUFeatures() {
  // One probe of the machine: the tests share the CPUID leaves and the
  // operating system's reports they read.
  platform::ScopedMachineProbe probe;
  aesni_ = get_aesni();
  pclmul_ = get_pclmul();
  vaes512_ = get_vaes512();
  vaes256_ = get_vaes256();
  sse_ = get_sse();
  sse2_ = get_sse2();
  sse3_ = get_sse3();
  sse41_ = get_sse41();
  avx_ = get_avx();
  avx2_ = get_avx2();
  avxvnni_ = get_avxvnni();
  avx512f_ = get_avx512f();
  avx512dq_ = get_avx512dq();
  avx512bw_ = get_avx512bw();
  avx512vl_ = get_avx512vl();
  avx512vnni_ = get_avx512vnni();
  avx512fp16_ = get_avx512fp16();
  fma_ = get_fma();
  amxint8_ = get_amxint8();
  shani_ = get_shani();
  // Arm and RISC-V flags are assigned false directly rather than through their get_* functions,
  // which also return false.
  armv8_aes_ = false;
  armv8_sha1_ = false;
  armv8_sha2_ = false;
  armv8_fp16_ = false;
  armv8_sve_ = false;
  armv8_dotprod_ = false;
  armv8_i8mm_ = false;
  armv8_sme_ = false;
  armv8_sme2_ = false;
  armv8_sme_i8i32_ = false;
  armv8_sme_f32f32_ = false;
  armv8_sme1_i8i32_ = false;
  armv8_sme1_f32_ = false;
  armv8_sme2_i8i32_ = false;
  armv8_sme2_f32_ = false;
  riscv_v_ = false;
  riscv_zvkb_ = false;
  riscv_zvkg_ = false;
  riscv_zvkned_ = false;
  riscv_zvfh_ = false;
}

CPUFeatures* CPUFeatures::instance() {
  // Never deleted: the flags serve until the process ends.
  static CPUFeatures* features = new CPUFeatures();
  return features;
}

bool CPUFeatures::get_aesni() { return leaf1_ecx(kLeaf1EcxAes); }
bool CPUFeatures::get_pclmul() { return leaf1_ecx(kLeaf1EcxPclmul); }

// Needs the OS AVX-512F report plus all three of DQ, BW and VL and the VAES bit; a CPU with DQ and
// BW but no VL reports false.
bool CPUFeatures::get_vaes512() {
  return os_reports(kSysctlAvx512f) &&
         leaf7_ebx_ecx(kLeaf7EbxAvx512dq | kLeaf7EbxAvx512bw | kLeaf7EbxAvx512vl, kLeaf7EcxVaes);
}

// The 256-bit form needs saved AVX state, AVX2 and VAES, but no AVX-512 report.
bool CPUFeatures::get_vaes256() {
  return has_avx_state() && leaf7_ebx_ecx(kLeaf7EbxAvx2, kLeaf7EcxVaes);
}

bool CPUFeatures::get_sse() { return leaf1_edx(kLeaf1EdxSse); }
bool CPUFeatures::get_sse2() { return leaf1_edx(kLeaf1EdxSse2); }
bool CPUFeatures::get_sse3() { return leaf1_ecx(kLeaf1EcxSse3); }
bool CPUFeatures::get_sse41() { return leaf1_ecx(kLeaf1EcxSse41); }
bool CPUFeatures::get_avx() { return has_avx_state() && leaf1_ecx(kLeaf1EcxAvx); }
bool CPUFeatures::get_avx2() { return has_avx_state() && leaf7_ebx_ecx(kLeaf7EbxAvx2, 0); }

// AVX-VNNI sits in sub-leaf 1 eax, which leaf7_ebx_ecx cannot read, so this reads the leaf itself.
bool CPUFeatures::get_avxvnni() {
  if (!has_avx_state()) {
    return false;
  }
  CPUIDResult r;
  return read_leaf7(1, &r) && (r.eax & kLeaf7Sub1EaxAvxVnni) != 0;
}

// Rests on the operating system report alone, with no CPUID bit check; the AVX-512 VNNI test below
// works the same way.
bool CPUFeatures::get_avx512f() { return os_reports(kSysctlAvx512f); }

bool CPUFeatures::get_avx512dq() {
  // The DQ, BW and VL tests each also require the AVX-512F report, so a CPUID bit without OS
  // support reports false.
  return os_reports(kSysctlAvx512f) && leaf7_ebx_ecx(kLeaf7EbxAvx512dq, 0);
}

bool CPUFeatures::get_avx512bw() {
  return os_reports(kSysctlAvx512f) && leaf7_ebx_ecx(kLeaf7EbxAvx512bw, 0);
}

bool CPUFeatures::get_avx512vl() {
  return os_reports(kSysctlAvx512f) && leaf7_ebx_ecx(kLeaf7EbxAvx512vl, 0);
}

bool CPUFeatures::get_avx512vnni() { return os_reports(kSysctlAvx512vnni); }
// FP16 and AMX-INT8 are never detected and always report false.
bool CPUFeatures::get_avx512fp16() { return false; }
bool CPUFeatures::get_fma() { return leaf1_ecx(kLeaf1EcxFma); }
bool CPUFeatures::get_amxint8() { return false; }
// SHA needs no saved AVX state, only the leaf 7 ebx bit.
bool CPUFeatures::get_shani() { return leaf7_ebx_ecx(kLeaf7EbxSha, 0); }

// No Arm or RISC-V extension exists on this processor family.
bool CPUFeatures::get_armv8_aes() { return false; }
bool CPUFeatures::get_armv8_sha1() { return false; }
bool CPUFeatures::get_armv8_sha2() { return false; }
bool CPUFeatures::get_armv8_fp16() { return false; }
bool CPUFeatures::get_armv8_sve() { return false; }
bool CPUFeatures::get_armv8_dotprod() { return false; }
bool CPUFeatures::get_armv8_i8mm() { return false; }
bool CPUFeatures::get_armv8_sme() { return false; }
bool CPUFeatures::get_armv8_sme2() { return false; }
bool CPUFeatures::get_armv8_sme_i8i32() { return false; }
bool CPUFeatures::get_armv8_sme_f32f32() { return false; }
bool CPUFeatures::get_armv8_sme1_i8i32() { return false; }
bool CPUFeatures::get_armv8_sme1_f32() { return false; }
bool CPUFeatures::get_armv8_sme2_i8i32() { return false; }
bool CPUFeatures::get_armv8_sme2_f32() { return false; }
bool CPUFeatures::get_riscv_v() { return false; }
bool CPUFeatures::get_riscv_zvkb() { return false; }
bool CPUFeatures::get_riscv_zvkg() { return false; }
bool CPUFeatures::get_riscv_zvkned() { return false; }
bool CPUFeatures::get_riscv_zvfh() { return false; }

// Each call goes through instance(), so the first caller pays for full detection.
bool is_aesni_available() { return CPUFeatures::instance()->aesni(); }
bool is_pclmul_available() { return CPUFeatures::instance()->pclmul(); }
bool is_shani_available() { return CPUFeatures::instance()->shani(); }
bool is_armv8_aes_available() { return CPUFeatures::instance()->armv8_aes(); }
bool is_armv8_sha1_available() { return CPUFeatures::instance()->armv8_sha1(); }
bool is_armv8_sha2_available() { return CPUFeatures::instance()->armv8_sha2(); }
bool is_sse41_available() { return CPUFeatures::instance()->sse41(); }
bool is_avx_available() { return CPUFeatures::instance()->avx(); }
bool is_avx2_available() { return CPUFeatures::instance()->avx2(); }
bool is_avxvnni_available() { return CPUFeatures::instance()->avxvnni(); }
bool is_avx512vnni_available() { return CPUFeatures::instance()->avx512vnni(); }
bool is_avx512fp16_available() { return CPUFeatures::instance()->avx512fp16(); }
bool is_avx512f_available() { return CPUFeatures::instance()->avx512f(); }
bool is_avx512dq_available() { return CPUFeatures::instance()->avx512dq(); }
bool is_avx512bw_available() { return CPUFeatures::instance()->avx512bw(); }
bool is_avx512vl_available() { return CPUFeatures::instance()->avx512vl(); }
bool is_amxint8_available() { return CPUFeatures::instance()->amxint8(); }
bool is_vaes512_available() { return CPUFeatures::instance()->vaes512(); }
bool is_vaes256_available() { return CPUFeatures::instance()->vaes256(); }
bool is_fma_available() { return CPUFeatures::instance()->fma(); }
bool is_armv8_sme_available() { return CPUFeatures::instance()->armv8_sme(); }
bool is_armv8_sme2_available() { return CPUFeatures::instance()->armv8_sme2(); }
bool is_armv8_sme_i8i32_available() { return CPUFeatures::instance()->armv8_sme_i8i32(); }
bool is_armv8_sme_f32f32_available() { return CPUFeatures::instance()->armv8_sme_f32f32(); }
bool is_riscv_v_available() { return CPUFeatures::instance()->riscv_v(); }
bool is_riscv_zvkb_available() { return CPUFeatures::instance()->riscv_zvkb(); }
bool is_riscv_zvkg_available() { return CPUFeatures::instance()->riscv_zvkg(); }
bool is_riscv_zvkned_available() { return CPUFeatures::instance()->riscv_zvkned(); }
bool is_riscv_zvfh_available() { return CPUFeatures::instance()->riscv_zvfh(); }

// These return constant false and never create the instance.
bool is_armv8_neon_available() { return false; }
bool is_armv8_dotprod_available() { return false; }
bool is_armv8_i8mm_available() { return false; }
bool is_armv8_neon_fp16_available() { return false; }
bool is_armv8_sve_available() { return false; }
bool is_armv8_sme1_i8i32_available() { return false; }
bool is_armv8_sme1_f32_available() { return false; }
bool is_armv8_sme2_i8i32_available() { return false; }
bool is_armv8_sme2_f32_available() { return false; }
bool is_riscv_xsfvqdotq_available() { return false; }
