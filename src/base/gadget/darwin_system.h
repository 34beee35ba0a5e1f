// DarwinSystem answers the platform questions that the Darwin kernel and the
// I/O registry can tell: sysctl values, core clusters, model and board,
// memory size and type, graphics devices, thermal state and release type.
#ifndef BASE_GADGET_DARWIN_SYSTEM_H_
#define BASE_GADGET_DARWIN_SYSTEM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/gadget/base_system.h"

// Reads the integer sysctl `name` into `*value` by the integer read rule;
// false, leaving `*value` as it was, when it cannot be read.
bool sysctlbynameuint64(const char* name, unsigned long long* value);
// The integer sysctl `name`; 0 when it cannot be read.
unsigned long long sysctlbynameuint64(const char* name);
// The text sysctl `name`; "" when it cannot be read.
std::string sysctlbynamestring(const char* name);
// The integer sysctl `name`; `fallback` when it cannot be read.
unsigned long long sysctl_default(const std::string& name,
                                  unsigned long long fallback);

namespace darwin {

// The bytes of a registry data value up to its first NUL, never past its
// length; "" for anything that is not data.
std::string data_as_text(const void* value);

// The data property `key` of the registry entry "IODeviceTree:/memory" as
// text; false when the entry or the property is missing.
bool read_memory_property(const char* key, std::string* text);

}  // namespace darwin

class DarwinSystem : public BaseSystem {
 public:
  DarwinSystem();
  ~DarwinSystem() override;

  bool is_64bit_system() override;
  // The database name of the model, else model_id().
  std::string model() override;
  // "hw.model"; "" when unknown.
  std::string model_id() override;
  // SMBIOS baseboard manufacturer, product and version joined by blanks;
  // model_id() without SMBIOS data.
  std::string motherboard() override;
  // "hw.nperflevels"; 1 when there are no performance levels.
  uint64_t cluster_count() override;
  // cluster_count() minus the index: cluster 0 is the fastest. 0 for an
  // index that is negative or not below cluster_count().
  uint64_t cluster_performance_level(int cluster) override;
  // "hw.perflevel<i>...." values; cluster 0 falls back to the whole
  // machine's value, other clusters to 0.
  uint64_t cluster_core_count(int cluster) override;
  uint64_t cluster_thread_count(int cluster) override;
  uint64_t cluster_l1i_cache(int cluster) override;
  uint64_t cluster_l1d_cache(int cluster) override;
  uint64_t cluster_l2_cache(int cluster) override;
  uint64_t cluster_l3_cache(int cluster) override;
  uint64_t bus_frequency() override;
  uint64_t memory_size() override;
  // The device tree's "dimm-speeds", a blank, "dimm-types" (each when
  // present; the blank always when the types are).
  std::string memory_type() override;
  // Model names of the PCI display controllers, in registry order,
  // duplicates kept.
  std::vector<std::string> gpu_models() override;
  int thermal_state() override;
  bool is_engineering_sample() override;

  // POSIX rename; true on success.
  virtual bool rename(const std::string& from, const std::string& to);
};

#endif  // BASE_GADGET_DARWIN_SYSTEM_H_
