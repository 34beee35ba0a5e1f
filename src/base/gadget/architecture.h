// The instruction-set variants a worker executable is built for, their
// names, and the variant to start on this machine when none is given.
#ifndef BASE_GADGET_ARCHITECTURE_H_
#define BASE_GADGET_ARCHITECTURE_H_

#include <string>
#include <vector>

// One worker variant; 0 and values above 5 are not variants.
enum Architecture : int {
  kArchitectureAarch64 = 1,
  kArchitectureX86_64 = 2,
  kArchitectureAVX2 = 3,
  kArchitectureRISCV64 = 4,
  kArchitectureRV64GCV = 5,
};

// The variant's text ("aarch64", "x86_64", "avx2", "riscv64", "rv64gcv").
// Any other value is a failed check (base::CheckException).
std::string architecture_name(Architecture architecture);

// The variant to start when the command line names none: aarch64 when the
// process runs translated on Arm, else avx2 when AVX2 is usable, else x86_64.
// Creates the platform system object on first use.
Architecture default_architecture();

// The variants built for this machine's processor family: {aarch64} when
// translated on Arm, else {avx2, x86_64} whatever the feature flags say.
std::vector<Architecture> supported_architectures();

#endif  // BASE_GADGET_ARCHITECTURE_H_
