// BaseSystem, the one interface through which the system asks about the
// machine it runs on, with a default answer for every question, and the
// functions that own the process-wide platform system object.
#ifndef BASE_GADGET_BASE_SYSTEM_H_
#define BASE_GADGET_BASE_SYSTEM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/gadget/processor.h"

class OSXSystem;

// Every operation has a default (0, 1, 2, -1, "", false or an empty list
// meaning "not reported"); a platform class overrides what it can find out.
// The held Processor is probed when the object is constructed.
class BaseSystem {
 public:
  BaseSystem();
  virtual ~BaseSystem();
  BaseSystem(const BaseSystem&) = delete;
  BaseSystem& operator=(const BaseSystem&) = delete;

  // "macOS" and "x86 (64-bit)".
  static std::string platform_os();
  static std::string platform_architecture();

  virtual bool is_64bit_system() = 0;

  // platform_os(), a blank, platform_architecture().
  virtual std::string platform();
  // "Clang 16.0.0 " (13 characters, the last a blank).
  virtual std::string compiler();
  virtual std::string compiler_name();
  virtual std::string os();
  virtual std::string os_release_id();
  virtual std::string kernel();
  virtual std::string model();
  virtual std::string model_id();
  virtual std::string motherboard();
  // Firmware vendor, a blank, firmware version; "" without SMBIOS data.
  virtual std::string bios();
  // "" without SMBIOS data.
  virtual std::string chassis_manufacturer();
  // The SMBIOS chassis type; 2 ("unknown") without SMBIOS data.
  virtual uint64_t chassis_type();

  // Copies of the processor description's name, brand string and signature
  // text.
  virtual std::string cpu_name();
  virtual std::string cpu_brand();
  virtual std::string cpu_id();
  virtual uint64_t thread_count();
  virtual uint64_t core_count();
  virtual uint64_t processor_count();

  // Core clusters (performance levels), indexed from 0. One cluster by
  // default.
  virtual uint64_t cluster_count();
  // "<cores> <core|cores>" and " @ <maximum frequency>" when one is known;
  // "" for an index that is negative or not below cluster_count().
  virtual std::string cluster_description(int cluster);
  virtual uint64_t cluster_performance_level(int cluster);
  virtual uint64_t cluster_core_count(int cluster);
  virtual uint64_t cluster_thread_count(int cluster);
  virtual uint64_t cluster_l1i_cache(int cluster);
  virtual uint64_t cluster_l1d_cache(int cluster);
  virtual uint64_t cluster_l2_cache(int cluster);
  virtual uint64_t cluster_l3_cache(int cluster);
  virtual uint64_t cluster_minimum_frequency(int cluster);
  virtual uint64_t cluster_maximum_frequency(int cluster);
  // Processors, cores and threads as one localized phrase.
  virtual std::string processor_topology();
  virtual uint64_t numa_node_count();

  // The nominal clock in Hz.
  virtual uint64_t cpu_frequency();
  virtual uint64_t cpu_current_frequency(int core);
  // Cache sizes in bytes.
  virtual uint64_t cpu_l1_inst_cache();
  virtual uint64_t cpu_l1_data_cache();
  virtual uint64_t cpu_l2_cache();
  virtual uint64_t cpu_l3_cache();
  virtual uint64_t cpu_l4_cache();
  // Instances of each cache in one package.
  virtual uint64_t cpu_l1_inst_cache_count();
  virtual uint64_t cpu_l1_data_cache_count();
  virtual uint64_t cpu_l2_cache_count();
  virtual uint64_t cpu_l3_cache_count();
  virtual uint64_t cpu_l4_cache_count();
  virtual uint64_t bus_frequency();

  virtual uint64_t memory_size();
  virtual std::string memory_type();
  virtual uint64_t memory_clock_frequency();
  virtual uint64_t memory_transfer_rate();
  virtual uint64_t memory_number_of_channels();
  virtual uint64_t memory_cas_latency();
  virtual uint64_t memory_ras_to_cas_delay();
  virtual uint64_t memory_ras_precharge();
  virtual uint64_t memory_cycle_time();
  virtual uint64_t memory_bank_cycle_time();
  virtual uint64_t memory_command_rate();

  virtual std::vector<std::string> gpu_models();
  virtual uint64_t gpu_core_count();

  // The primary network interface's hardware address as upper-case hex;
  // "" when unknown.
  virtual std::string mac_address();
  // 40 lower-case hex digits identifying the machine by its network
  // address; "" when mac_address() is empty. Stable across runs.
  virtual std::string system_id();

  virtual uint64_t power_mode();
  // 0 nominal, 1 fair, 2 serious, 3 critical; -1 when not reported.
  virtual int thermal_state();
  virtual uint64_t battery_current();
  virtual uint64_t battery_health();
  // -1 when not reported.
  virtual int battery_level();
  virtual uint64_t battery_state();
  virtual std::string battery_technology();
  virtual uint64_t battery_temperature();
  virtual uint64_t battery_voltage();
  // -1 when not reported.
  virtual long long battery_cycle();
  virtual long long brightness_level();
  virtual bool is_unplugged();
  virtual bool battery_present();
  // Both change nothing by default and return 0.
  virtual int set_brightness_level(long long level);
  virtual int keep_system_awake(bool awake);
  virtual bool is_engineering_sample();

  const Processor& processor() const { return processor_; }

 protected:
  Processor processor_;
};

// The process-wide platform system object, made with its processor probe on
// the first call and never destroyed. A failed construction throws and
// leaves no object, so a later call tries again. The first call must come
// from one thread before any other thread uses the object.
OSXSystem* system_instance();

// A new, independent object on every call; the caller owns it.
OSXSystem* system_factory();

// Makes `system` the platform system object and refills the metric cache
// from it. The object it replaces is not destroyed. Defined with the metric
// catalogue, whose cache it refills.
void initialize_system_instance(OSXSystem* system);

// Makes `system` the platform system object without touching the metric
// cache; the object it replaces is not destroyed.
void set_system_instance(OSXSystem* system);

#endif  // BASE_GADGET_BASE_SYSTEM_H_
