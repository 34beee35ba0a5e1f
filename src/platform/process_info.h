// The process-information object: the operating system's version as text
// and as numbers, and the machine's thermal state. On Linux the version
// comes from uname and the thermal state from the thermal zones under
// /sys/class/thermal (read under the host root, platform/host_files.h);
// tests install fixed answers with ScopedProcessInfoOverride.
#ifndef PLATFORM_PROCESS_INFO_H_
#define PLATFORM_PROCESS_INFO_H_

#include <string>

namespace platform {

struct OperatingSystemVersion {
  long majorVersion = 0;
  long minorVersion = 0;
  long patchVersion = 0;
};

enum ProcessInfoThermalState : long {
  kProcessInfoThermalStateNominal = 0,
  kProcessInfoThermalStateFair = 1,
  kProcessInfoThermalStateSerious = 2,
  kProcessInfoThermalStateCritical = 3,
};

// Fixed answers for tests.
struct FakeProcessInfo {
  std::string version_string;
  OperatingSystemVersion version;
  ProcessInfoThermalState thermal_state = kProcessInfoThermalStateNominal;
};

class ProcessInfo {
 public:
  // The shared object.
  static ProcessInfo* processInfo();

  // "Version 6.1.0 (Build 6.1.0-18-amd64)": the release numbers and the
  // kernel's full release text.
  std::string operatingSystemVersionString() const;
  // The kernel release's leading numbers; missing parts are 0.
  OperatingSystemVersion operatingSystemVersion() const;
  // The most severe state that any thermal zone has reached: critical at
  // its "critical" trip point, serious at "hot", fair at "passive";
  // nominal without zones.
  ProcessInfoThermalState thermalState() const;

 private:
  ProcessInfo() = default;
};

// Splits a kernel release ("6.1.0-18-amd64") into its leading numbers.
OperatingSystemVersion parse_kernel_release(const std::string& release);

// While alive, the shared object answers `info`. Restores the previous
// answers on destruction. Not for use across threads.
class ScopedProcessInfoOverride {
 public:
  explicit ScopedProcessInfoOverride(FakeProcessInfo info);
  ~ScopedProcessInfoOverride();
  ScopedProcessInfoOverride(const ScopedProcessInfoOverride&) = delete;
  ScopedProcessInfoOverride& operator=(const ScopedProcessInfoOverride&) =
      delete;

 private:
  FakeProcessInfo info_;
  const FakeProcessInfo* previous_;
};

}  // namespace platform

#endif  // PLATFORM_PROCESS_INFO_H_
