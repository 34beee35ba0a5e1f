/*
 * Supplies the default answer to every BaseSystem query and the process-wide platform object.
 * Platform and compiler names are fixed strings, firmware and chassis values come from the SMBIOS
 * record when one is returned, and processor values are copied from the held processor_
 * description. Queries with nothing to report return 0, -1, false, an empty string or an empty
 * list. cluster_description builds its text from the virtual cluster_core_count and
 * cluster_maximum_frequency, so a subclass that overrides those two changes the description too.
 * system_instance creates the OSXSystem lazily, set_system_instance replaces the stored pointer,
 * and system_factory builds objects that are never stored.
 */
#include "base/gadget/base_system.h"

#include <string>

#include "base/gadget/osx_system.h"
#include "base/gadget/smbios.h"
#include "base/gadget/sysinfo_format.h"
#include "base/string_table.h"

namespace {

// SMBIOS chassis type 02h, "Unknown" (DSP0134 7.4.1).
constexpr uint64_t kChassisTypeUnknown = 2;

// The platform system object; never destroyed.
OSXSystem* platform_system = nullptr;

}  // namespace

BaseSystem::BaseSystem() = default;
BaseSystem::~BaseSystem() = default;

std::string BaseSystem::platform_os() {
  return "macOS";
}

std::string BaseSystem::platform_architecture() {
  return "x86 (64-bit)";
}

// Joins the two static names with one blank, giving "macOS x86 (64-bit)"; a subclass override of
// either static function is not picked up here.
std::string BaseSystem::platform() {
  return BaseSystem::platform_os() + " " + BaseSystem::platform_architecture();
}

std::string BaseSystem::compiler() {
  return "Clang 16.0.0 ";
}
std::string BaseSystem::compiler_name() {
  return "Clang";
}
std::string BaseSystem::os() {
  return std::string();
}
std::string BaseSystem::os_release_id() {
  return std::string();
}
std::string BaseSystem::kernel() {
  return std::string();
}
std::string BaseSystem::model() {
  return std::string();
}
std::string BaseSystem::model_id() {
  return std::string();
}
std::string BaseSystem::motherboard() {
  return std::string();
}

// When fetch_smbios returns no record the result is empty, not a lone blank; with vendor "V" and
// version "1.2" the result is "V 1.2".
std::string BaseSystem::bios() {
  const SMBIOSInfo* smbios = fetch_smbios();
  if (smbios == nullptr)
    return std::string();
  return smbios->bios_vendor + " " + smbios->bios_version;
}

std::string BaseSystem::chassis_manufacturer() {
  const SMBIOSInfo* smbios = fetch_smbios();
  return smbios == nullptr ? std::string() : smbios->chassis_manufacturer;
}

uint64_t BaseSystem::chassis_type() {
  const SMBIOSInfo* smbios = fetch_smbios();
  // Without a record this reports the unknown type 2 rather than 0, so callers see a valid chassis
  // code.
  return smbios == nullptr ? kChassisTypeUnknown : smbios->chassis_type;
}

std::string BaseSystem::cpu_name() {
  return processor_.name_;
}
std::string BaseSystem::cpu_brand() {
  return processor_.brand_;
}
std::string BaseSystem::cpu_id() {
  return processor_.cpu_id_;
}
uint64_t BaseSystem::thread_count() {
  return processor_.threads_;
}
uint64_t BaseSystem::core_count() {
  return processor_.cores_;
}
uint64_t BaseSystem::processor_count() {
  return processor_.packages_;
}

// With the base cluster_core_count of 0, cluster_description(0) yields "0 " followed by the plural
// word and no frequency.
uint64_t BaseSystem::cluster_count() {
  return 1;
}

std::string BaseSystem::cluster_description(int cluster) {
  // The index is widened with its sign and compared unsigned, so a negative
  // index is never below the count.
  const uint64_t index = static_cast<uint64_t>(static_cast<int64_t>(cluster));
  if (!(cluster_count() > index))
    return std::string();
  const uint64_t cores = cluster_core_count(cluster);
  // The count comes first, then a blank, then the localized word: two cores give "2 " plus the
  // "sysinfo_cores" string.
  std::string text = std::to_string(cores) + " ";
  StringTable& strings = StringTable::instance();
  const std::string core = strings.get_string("sysinfo_core", "", "", "", "");
  const std::string cores_word =
      strings.get_string("sysinfo_cores", "", "", "", "");
  // Only exactly one core takes the singular word; zero takes the plural.
  text += cores == 1 ? core : cores_word;
  const uint64_t frequency = cluster_maximum_frequency(cluster);
  // A maximum frequency of 0 means none is known, so the " @ " suffix is left out entirely.
  if (frequency != 0) {
    text +=
        " @ " + sysinfo_format(static_cast<long long>(frequency), kUnitHertz);
  }
  return text;
}

uint64_t BaseSystem::cluster_performance_level(int) {
  return 0;
}
uint64_t BaseSystem::cluster_core_count(int) {
  return 0;
}
uint64_t BaseSystem::cluster_thread_count(int) {
  return 0;
}
uint64_t BaseSystem::cluster_l1i_cache(int) {
  return 0;
}
uint64_t BaseSystem::cluster_l1d_cache(int) {
  return 0;
}
uint64_t BaseSystem::cluster_l2_cache(int) {
  return 0;
}
uint64_t BaseSystem::cluster_l3_cache(int) {
  return 0;
}
uint64_t BaseSystem::cluster_minimum_frequency(int) {
  return 0;
}
uint64_t BaseSystem::cluster_maximum_frequency(int) {
  return 0;
}

// The three counts are narrowed to signed long long for the formatter; values above its maximum
// would wrap negative.
std::string BaseSystem::processor_topology() {
  return sysinfo_format_topology(static_cast<long long>(processor_count()),
                                 static_cast<long long>(core_count()),
                                 static_cast<long long>(thread_count()));
}

uint64_t BaseSystem::numa_node_count() {
  return 0;
}
uint64_t BaseSystem::cpu_frequency() {
  return processor_.frequency_;
}
uint64_t BaseSystem::cpu_current_frequency(int) {
  return 0;
}

uint64_t BaseSystem::cpu_l1_inst_cache() {
  return processor_.l1i_size_;
}
uint64_t BaseSystem::cpu_l1_data_cache() {
  return processor_.l1d_size_;
}
uint64_t BaseSystem::cpu_l2_cache() {
  return processor_.l2_size_;
}
uint64_t BaseSystem::cpu_l3_cache() {
  return processor_.l3_size_;
}
uint64_t BaseSystem::cpu_l4_cache() {
  return processor_.l4_size_;
}
// Cache counts are not stored fields; they are computed by the Processor's own count methods on
// each call.
uint64_t BaseSystem::cpu_l1_inst_cache_count() {
  return processor_.l1i_cache_count();
}
uint64_t BaseSystem::cpu_l1_data_cache_count() {
  return processor_.l1d_cache_count();
}
uint64_t BaseSystem::cpu_l2_cache_count() {
  return processor_.l2_cache_count();
}
uint64_t BaseSystem::cpu_l3_cache_count() {
  return processor_.l3_cache_count();
}
uint64_t BaseSystem::cpu_l4_cache_count() {
  return processor_.l4_cache_count();
}
uint64_t BaseSystem::bus_frequency() {
  return 0;
}

uint64_t BaseSystem::memory_size() {
  return 0;
}
std::string BaseSystem::memory_type() {
  return std::string();
}
uint64_t BaseSystem::memory_clock_frequency() {
  return 0;
}
uint64_t BaseSystem::memory_transfer_rate() {
  return 0;
}
uint64_t BaseSystem::memory_number_of_channels() {
  return 0;
}
uint64_t BaseSystem::memory_cas_latency() {
  return 0;
}
uint64_t BaseSystem::memory_ras_to_cas_delay() {
  return 0;
}
uint64_t BaseSystem::memory_ras_precharge() {
  return 0;
}
uint64_t BaseSystem::memory_cycle_time() {
  return 0;
}
uint64_t BaseSystem::memory_bank_cycle_time() {
  return 0;
}
uint64_t BaseSystem::memory_command_rate() {
  return 0;
}

std::vector<std::string> BaseSystem::gpu_models() {
  return {};
}
uint64_t BaseSystem::gpu_core_count() {
  return 0;
}
std::string BaseSystem::mac_address() {
  return std::string();
}

uint64_t BaseSystem::power_mode() {
  return 0;
}
int BaseSystem::thermal_state() {
  return -1;
}
uint64_t BaseSystem::battery_current() {
  return 0;
}
uint64_t BaseSystem::battery_health() {
  return 0;
}
int BaseSystem::battery_level() {
  return -1;
}
uint64_t BaseSystem::battery_state() {
  return 0;
}
std::string BaseSystem::battery_technology() {
  return std::string();
}
uint64_t BaseSystem::battery_temperature() {
  return 0;
}
uint64_t BaseSystem::battery_voltage() {
  return 0;
}
long long BaseSystem::battery_cycle() {
  return -1;
}
long long BaseSystem::brightness_level() {
  return -1;
}
bool BaseSystem::is_unplugged() {
  return false;
}
bool BaseSystem::battery_present() {
  return false;
}
int BaseSystem::set_brightness_level(long long) {
  return 0;
}
int BaseSystem::keep_system_awake(bool) {
  return 0;
}
bool BaseSystem::is_engineering_sample() {
  return false;
}

// Every call after the first returns the stored pointer, including one installed by
// set_system_instance, without building a new object.
OSXSystem* system_instance() {
  if (platform_system != nullptr)
    return platform_system;
  // Stored only once construction has finished; a throw leaves it null.
  OSXSystem* system = new OSXSystem();
  platform_system = system;
  return platform_system;
}

// Leaves platform_system untouched, so the object returned here is never seen by system_instance.
OSXSystem* system_factory() {
  return new OSXSystem();
}

// Passing nullptr makes the next system_instance call construct a fresh OSXSystem.
void set_system_instance(OSXSystem* system) {
  platform_system = system;
}
