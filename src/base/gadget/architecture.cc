#include "base/gadget/architecture.h"

#include "base/error.h"
#include "base/gadget/base_system.h"
#include "base/gadget/cpu_features.h"
#include "base/gadget/osx_system.h"

namespace {

// Source path and line that a lookup of an unknown variant reports.
constexpr char kSourceFile[] = "src/base/gadget/architecture";
constexpr int kUnknownVariantLine = 89;

}  // namespace

std::string architecture_name(Architecture architecture) {
  switch (architecture) {
    case kArchitectureAarch64:
      return "aarch64";
    case kArchitectureX86_64:
      return "x86_64";
    case kArchitectureAVX2:
      return "avx2";
    case kArchitectureRISCV64:
      return "riscv64";
    case kArchitectureRV64GCV:
      return "rv64gcv";
  }
  throw base::CheckException("false", kSourceFile, kUnknownVariantLine);
}

Architecture default_architecture() {
  OSXSystem* system = system_instance();
  if (system->is_aarch64_system()) {
    return kArchitectureAarch64;
  }
  return is_avx2_available() ? kArchitectureAVX2 : kArchitectureX86_64;
}

std::vector<Architecture> supported_architectures() {
  OSXSystem* system = system_instance();
  if (system->is_aarch64_system()) {
    return {kArchitectureAarch64};
  }
  return {kArchitectureAVX2, kArchitectureX86_64};
}
