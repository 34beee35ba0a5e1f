// OSXSystem, the class of the platform system object: DarwinSystem plus the
// operating-system name and version, memory type and speed from the device
// tree, the primary Ethernet address and the translation state.
#ifndef BASE_GADGET_OSX_SYSTEM_H_
#define BASE_GADGET_OSX_SYSTEM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/gadget/darwin_system.h"

class OSXSystem : public DarwinSystem {
 public:
  OSXSystem();
  ~OSXSystem() override;

  // "macOS 13.4 (Build 22F66)"; "Mac OS X ..." before 10.12.
  std::string os() override;
  uint64_t cpu_frequency() override;
  // The device tree's "dimm-types" alone; "" when missing.
  std::string memory_type() override;
  // Half the transfer rate.
  uint64_t memory_clock_frequency() override;
  // The leading number of "dimm-speeds" (MT/s); 0 when missing.
  uint64_t memory_transfer_rate() override;
  std::vector<std::string> gpu_models() override;
  uint64_t gpu_core_count() override;
  // The primary Ethernet interface's address, two upper-case hex digits per
  // byte; "" when none is found. Oddities are logged as warnings.
  std::string mac_address() override;

  // True when the process runs translated on an Arm processor.
  virtual bool is_aarch64_system();
};

#endif  // BASE_GADGET_OSX_SYSTEM_H_
