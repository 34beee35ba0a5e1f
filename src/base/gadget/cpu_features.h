// Which instruction-set extensions the processor and the operating system let
// this process use: the flags of CPUFeatures, detected once per process, and
// the free is_*_available() queries over them. Arm and RISC-V features are
// always false in this x86-64 build.
#ifndef BASE_GADGET_CPU_FEATURES_H_
#define BASE_GADGET_CPU_FEATURES_H_

// One flag per extension, fixed when the object is constructed; reading a flag runs no query.
class CPUFeatures {
 public:
  // Runs every test below once and keeps the results.
  CPUFeatures();
  // Copying is disabled, so the detected flags exist once and are shared through the pointer from
  // instance().
  CPUFeatures(const CPUFeatures&) = delete;
  CPUFeatures& operator=(const CPUFeatures&) = delete;

  // The process-wide flags, detected on the first call (thread-safe) and
  // never released.
  static CPUFeatures* instance();

  // The tests themselves: each executes its CPUID, XGETBV and sysctl queries
  // again on every call.
  static bool get_aesni();
  static bool get_pclmul();
  // Needs the AVX-512F report from the operating system plus the DQ, BW, VL and VAES CPUID bits.
  static bool get_vaes512();
  // Needs saved AVX state, AVX2 and VAES.
  static bool get_vaes256();
  static bool get_sse();
  static bool get_sse2();
  static bool get_sse3();
  static bool get_sse41();
  static bool get_avx();
  static bool get_avx2();
  static bool get_avxvnni();
  // Decided only by the operating system's report, with no CPUID check.
  static bool get_avx512f();
  static bool get_avx512dq();
  static bool get_avx512bw();
  static bool get_avx512vl();
  // Also decided only by an operating system report.
  static bool get_avx512vnni();
  // Always false; the AMX-INT8 test below is the same.
  static bool get_avx512fp16();
  static bool get_fma();
  static bool get_amxint8();
  static bool get_shani();
  // All Arm and RISC-V tests return false; the constructor sets those flags without calling them.
  static bool get_armv8_aes();
  static bool get_armv8_sha1();
  static bool get_armv8_sha2();
  static bool get_armv8_fp16();
  static bool get_armv8_sve();
  static bool get_armv8_dotprod();
  static bool get_armv8_i8mm();
  static bool get_armv8_sme();
  static bool get_armv8_sme2();
  static bool get_armv8_sme_i8i32();
  static bool get_armv8_sme_f32f32();
  static bool get_armv8_sme1_i8i32();
  static bool get_armv8_sme1_f32();
  static bool get_armv8_sme2_i8i32();
  static bool get_armv8_sme2_f32();
  static bool get_riscv_v();
  static bool get_riscv_zvkb();
  static bool get_riscv_zvkg();
  static bool get_riscv_zvkned();
  static bool get_riscv_zvfh();

  // The flags as detected by the constructor.
  bool aesni() const { return aesni_; }
  bool pclmul() const { return pclmul_; }
  bool vaes512() const { return vaes512_; }
  bool vaes256() const { return vaes256_; }
  bool sse() const { return sse_; }
  bool sse2() const { return sse2_; }
  bool sse3() const { return sse3_; }
  bool sse41() const { return sse41_; }
  bool avx() const { return avx_; }
  bool avx2() const { return avx2_; }
  bool avxvnni() const { return avxvnni_; }
  bool avx512f() const { return avx512f_; }
  bool avx512dq() const { return avx512dq_; }
  bool avx512bw() const { return avx512bw_; }
  bool avx512vl() const { return avx512vl_; }
  bool avx512vnni() const { return avx512vnni_; }
  bool avx512fp16() const { return avx512fp16_; }
  bool fma() const { return fma_; }
  bool amxint8() const { return amxint8_; }
  bool shani() const { return shani_; }
  // From here down the flags hold the constant false set by the constructor.
  bool armv8_aes() const { return armv8_aes_; }
  bool armv8_sha1() const { return armv8_sha1_; }
  bool armv8_sha2() const { return armv8_sha2_; }
  bool armv8_fp16() const { return armv8_fp16_; }
  bool armv8_sve() const { return armv8_sve_; }
  bool armv8_dotprod() const { return armv8_dotprod_; }
  bool armv8_i8mm() const { return armv8_i8mm_; }
  bool armv8_sme() const { return armv8_sme_; }
  bool armv8_sme2() const { return armv8_sme2_; }
  bool armv8_sme_i8i32() const { return armv8_sme_i8i32_; }
  bool armv8_sme_f32f32() const { return armv8_sme_f32f32_; }
  bool armv8_sme1_i8i32() const { return armv8_sme1_i8i32_; }
  bool armv8_sme1_f32() const { return armv8_sme1_f32_; }
  bool armv8_sme2_i8i32() const { return armv8_sme2_i8i32_; }
  bool armv8_sme2_f32() const { return armv8_sme2_f32_; }
  bool riscv_v() const { return riscv_v_; }
  bool riscv_zvkb() const { return riscv_zvkb_; }
  bool riscv_zvkg() const { return riscv_zvkg_; }
  bool riscv_zvkned() const { return riscv_zvkned_; }
  bool riscv_zvfh() const { return riscv_zvfh_; }

 private:
  // Each field is assigned in the constructor, so none is read uninitialized.
  bool aesni_;
  bool pclmul_;
  bool vaes512_;
  bool vaes256_;
  bool sse_;
  bool sse2_;
  bool sse3_;
  bool sse41_;
  bool avx_;
  bool avx2_;
  bool avxvnni_;
  // Set from the operating system report alone; the DQ, BW and VL fields below each also need it.
  bool avx512f_;
  bool avx512dq_;
  bool avx512bw_;
  bool avx512vl_;
  bool avx512vnni_;
  bool avx512fp16_;
  bool fma_;
  bool amxint8_;
  bool shani_;
  bool armv8_aes_;
  bool armv8_sha1_;
  bool armv8_sha2_;
  bool armv8_fp16_;
  bool armv8_sve_;
  bool armv8_dotprod_;
  bool armv8_i8mm_;
  bool armv8_sme_;
  bool armv8_sme2_;
  bool armv8_sme_i8i32_;
  bool armv8_sme_f32f32_;
  bool armv8_sme1_i8i32_;
  bool armv8_sme1_f32_;
  bool armv8_sme2_i8i32_;
  bool armv8_sme2_f32_;
  bool riscv_v_;
  bool riscv_zvkb_;
  bool riscv_zvkg_;
  bool riscv_zvkned_;
  bool riscv_zvfh_;
};

// Flags of the process-wide instance (created on first use).
bool is_aesni_available();
bool is_pclmul_available();
bool is_shani_available();
bool is_armv8_aes_available();
bool is_armv8_sha1_available();
bool is_armv8_sha2_available();
// Reports SSE4.1 from the leaf 1 ecx bit with no extra OS check.
bool is_sse41_available();
bool is_avx_available();
bool is_avx2_available();
bool is_avxvnni_available();
bool is_avx512vnni_available();
bool is_avx512fp16_available();
// False whenever the operating system does not report AVX-512F, whatever the CPUID bits say.
bool is_avx512f_available();
bool is_avx512dq_available();
bool is_avx512bw_available();
bool is_avx512vl_available();
bool is_amxint8_available();
bool is_vaes512_available();
bool is_vaes256_available();
bool is_fma_available();
// These Arm and RISC-V queries still create the instance on first call, though their flags are
// always false.
bool is_armv8_sme_available();
bool is_armv8_sme2_available();
bool is_armv8_sme_i8i32_available();
bool is_armv8_sme_f32f32_available();
bool is_riscv_v_available();
bool is_riscv_zvkb_available();
bool is_riscv_zvkg_available();
bool is_riscv_zvkned_available();
bool is_riscv_zvfh_available();

// Always false on this processor family; they never create the instance.
bool is_armv8_neon_available();
bool is_armv8_dotprod_available();
bool is_armv8_i8mm_available();
bool is_armv8_neon_fp16_available();
bool is_armv8_sve_available();
bool is_armv8_sme1_i8i32_available();
bool is_armv8_sme1_f32_available();
bool is_armv8_sme2_i8i32_available();
bool is_armv8_sme2_f32_available();
bool is_riscv_xsfvqdotq_available();

#endif  // BASE_GADGET_CPU_FEATURES_H_
