/*
 * Answers Darwin platform queries from sysctl values and the I/O registry. The free sysctl helpers
 * read integers and widen short results, while darwin::data_as_text turns registry data values
 * into text for the memory and graphics queries. DarwinSystem's cluster methods read the
 * per-performance-level sysctls, and cluster 0 falls back to the whole machine's figures. Registry
 * reads get the main port, look up an entry or iterate services, copy out properties, and then
 * release each property, entry, iterator and the port's send right once obtained.
 */
#include "base/gadget/darwin_system.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/gadget/mac_model.h"
#include "base/gadget/smbios.h"
#include "base/gadget/sysctl.h"
#include "base/string_util.h"
#include "platform/cf_values.h"
#include "platform/mach.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/sysctl.h"

using platform::CFDataRef;
using platform::CFTypeRef;
using platform::io_iterator_t;
using platform::io_registry_entry_t;
using platform::io_service_t;
using platform::kCFAllocatorDefault;
using platform::KERN_SUCCESS;
using platform::mach_port_t;

namespace {

// PCI base class 03h, display controller; the third byte of the
// little-endian "class-code" property.
constexpr uint8_t kPciClassDisplay = 0x03;
constexpr platform::CFIndex kClassCodeBaseClassOffset = 2;

// Reads the integer sysctl `name`; `fallback` when it cannot be read.
uint64_t read_cluster_value(const std::string& name, uint64_t fallback) {
  uint64_t value = 0;
  // Only a failed read gives `fallback`; a successful read of 0 returns 0.
  return read_sysctl_integer(name.c_str(), &value) ? value : fallback;
}

}  // namespace

namespace darwin {

std::string data_as_text(const void* value) {
  auto data = static_cast<CFDataRef>(value);
  const platform::CFIndex length = platform::CFDataGetLength(data);
  const uint8_t* bytes = platform::CFDataGetBytePtr(data);
  std::string text;
  // Copying stops at the first NUL, at the data's length, or at once when there is no byte
  // pointer; data "DDR4\0\0" of length 6 gives "DDR4".
  for (platform::CFIndex i = 0; i < length && bytes != nullptr && bytes[i] != 0;
       ++i) {
    text.push_back(static_cast<char>(bytes[i]));
  }
  return text;
}

// `*text` is written only when the property exists. Once the port is obtained, its send right is
// deallocated whether or not the entry or property was found.
bool read_memory_property(const char* key, std::string* text) {
  mach_port_t port = platform::MACH_PORT_NULL;
  if (platform::IOMasterPort(platform::bootstrap_port, &port) != KERN_SUCCESS)
    return false;
  bool found = false;
  io_registry_entry_t entry =
      platform::IORegistryEntryFromPath(port, "IODeviceTree:/memory");
  if (entry != 0) {
    CFTypeRef property = platform::IORegistryEntryCreateCFProperty(
        entry, platform::CFSTR(key), kCFAllocatorDefault, 0);
    if (property != nullptr) {
      *text = data_as_text(property);
      platform::CFRelease(property);
      found = true;
    }
    platform::IOObjectRelease(entry);
  }
  platform::mach_port_deallocate(platform::mach_task_self(), port);
  return found;
}

}  // namespace darwin

bool sysctlbynameuint64(const char* name, unsigned long long* value) {
  // Read straight into the caller's variable, then widen in place: a result
  // of 1, 2 or 4 bytes is zero-extended; any other length keeps the whole
  // variable, bytes the call did not write included.
  size_t length = sizeof(*value);
  if (platform::sysctlbyname(name, value, &length) == -1)
    return false;
  // Only the bytes the call wrote are kept: if a 4-byte value 16 lands in a variable whose upper
  // bytes held leftovers, the result is exactly 16.
  switch (length) {
    case 1: {
      uint8_t narrow;
      std::memcpy(&narrow, value, sizeof(narrow));
      *value = narrow;
      break;
    }
    case 2: {
      uint16_t narrow;
      std::memcpy(&narrow, value, sizeof(narrow));
      *value = narrow;
      break;
    }
    case 4: {
      uint32_t narrow;
      std::memcpy(&narrow, value, sizeof(narrow));
      *value = narrow;
      break;
    }
    default:
      break;
  }
  return true;
}

unsigned long long sysctlbynameuint64(const char* name) {
  // Starting at 0 makes a failed read return 0, the same as a sysctl whose value is 0.
  unsigned long long value = 0;
  sysctlbynameuint64(name, &value);
  return value;
}

std::string sysctlbynamestring(const char* name) {
  return call_sysctl_string(name);
}

unsigned long long sysctl_default(const std::string& name,
                                  unsigned long long fallback) {
  unsigned long long value = 0;
  return sysctlbynameuint64(name.c_str(), &value) ? value : fallback;
}

DarwinSystem::DarwinSystem() = default;
DarwinSystem::~DarwinSystem() = default;

bool DarwinSystem::is_64bit_system() {
  return true;
}

std::string DarwinSystem::model() {
  // The model table is searched by the raw identifier together with the processor brand the base
  // class holds; without a match the raw identifier is returned.
  std::shared_ptr<gadget::MacModel> model =
      gadget::MacModel::lookup(model_id(), processor_.brand_);
  if (model)
    return model->name;
  return model_id();
}

std::string DarwinSystem::model_id() {
  return call_sysctl_string("hw.model");
}

std::string DarwinSystem::motherboard() {
  const SMBIOSInfo* smbios = fetch_smbios();
  if (smbios == nullptr)
    return model_id();
  // The three fields are joined with single blanks even when empty, so a board without SMBIOS
  // strings yields two blanks.
  return smbios->baseboard_manufacturer + " " + smbios->baseboard_product +
         " " + smbios->baseboard_version;
}

uint64_t DarwinSystem::cluster_count() {
  uint64_t count = 0;
  return read_sysctl_integer("hw.nperflevels", &count) ? count : 1;
}

uint64_t DarwinSystem::cluster_performance_level(int cluster) {
  // Sign-extending then casting to unsigned makes a negative index huge, so it fails the range
  // test. With cluster_count() 2, cluster 0 gives 2, cluster 1 gives 1, and clusters 2 and -1 give
  // 0. Each call to cluster_count() reads the sysctl again.
  const uint64_t index = static_cast<uint64_t>(static_cast<int64_t>(cluster));
  if (cluster_count() > index)
    return cluster_count() - index;
  return 0;
}

uint64_t DarwinSystem::cluster_core_count(int cluster) {
  // The fallback is computed before the read, so core_count() runs for cluster 0 even when
  // "hw.perflevel0.physicalcpu" exists.
  const uint64_t fallback = cluster == 0 ? core_count() : 0;
  return read_cluster_value(fmt::format("hw.perflevel{}.physicalcpu", cluster),
                            fallback);
}

uint64_t DarwinSystem::cluster_thread_count(int cluster) {
  const uint64_t fallback = cluster == 0 ? thread_count() : 0;
  return read_cluster_value(fmt::format("hw.perflevel{}.logicalcpu", cluster),
                            fallback);
}

uint64_t DarwinSystem::cluster_l1i_cache(int cluster) {
  const uint64_t fallback = cluster == 0 ? cpu_l1_inst_cache() : 0;
  return read_cluster_value(fmt::format("hw.perflevel{}.l1icachesize", cluster),
                            fallback);
}

uint64_t DarwinSystem::cluster_l1d_cache(int cluster) {
  const uint64_t fallback = cluster == 0 ? cpu_l1_data_cache() : 0;
  return read_cluster_value(fmt::format("hw.perflevel{}.l1dcachesize", cluster),
                            fallback);
}

uint64_t DarwinSystem::cluster_l2_cache(int cluster) {
  const uint64_t fallback = cluster == 0 ? cpu_l2_cache() : 0;
  return read_cluster_value(fmt::format("hw.perflevel{}.l2cachesize", cluster),
                            fallback);
}

uint64_t DarwinSystem::cluster_l3_cache(int cluster) {
  const uint64_t fallback = cluster == 0 ? cpu_l3_cache() : 0;
  return read_cluster_value(fmt::format("hw.perflevel{}.l3cachesize", cluster),
                            fallback);
}

uint64_t DarwinSystem::bus_frequency() {
  uint64_t frequency = 0;
  // A missing "hw.busfrequency" reads as 0, as on machines that do not report it.
  return read_sysctl_integer("hw.busfrequency", &frequency) ? frequency : 0;
}

uint64_t DarwinSystem::memory_size() {
  uint64_t size = 0;
  return read_sysctl_integer("hw.memsize", &size) ? size : 0;
}

std::string DarwinSystem::memory_type() {
  mach_port_t port = platform::MACH_PORT_NULL;
  if (platform::IOMasterPort(platform::bootstrap_port, &port) != KERN_SUCCESS)
    return "";
  std::string text;
  io_registry_entry_t entry =
      platform::IORegistryEntryFromPath(port, "IODeviceTree:/memory");
  // With no memory entry the result is "".
  if (entry != 0) {
    CFTypeRef speeds = platform::IORegistryEntryCreateCFProperty(
        entry, platform::CFSTR("dimm-speeds"), kCFAllocatorDefault, 0);
    if (speeds != nullptr) {
      text += darwin::data_as_text(speeds);
      platform::CFRelease(speeds);
    }
    CFTypeRef types = platform::IORegistryEntryCreateCFProperty(
        entry, platform::CFSTR("dimm-types"), kCFAllocatorDefault, 0);
    if (types != nullptr) {
      // The blank is added whenever types exist, so speeds "1600 MHz" and types "DDR3" give "1600
      // MHz DDR3", while types alone give " DDR3".
      text += " " + darwin::data_as_text(types);
      platform::CFRelease(types);
    }
    platform::IOObjectRelease(entry);
  }
  // The main port's send right goes back on every path.
  platform::mach_port_deallocate(platform::mach_task_self(), port);
  return text;
}

std::vector<std::string> DarwinSystem::gpu_models() {
  std::vector<std::string> models;
  mach_port_t port = platform::MACH_PORT_NULL;
  if (platform::IOMasterPort(platform::MACH_PORT_NULL, &port) != KERN_SUCCESS)
    return models;
  io_iterator_t iterator = 0;
  if (platform::IOServiceGetMatchingServices(
          port, platform::IOServiceMatching("IOPCIDevice"), &iterator) !=
      KERN_SUCCESS) {
    platform::mach_port_deallocate(platform::mach_task_self(), port);
    return models;
  }
  // IOIteratorNext returns 0 when the services run out, which ends the loop.
  while (io_service_t service = platform::IOIteratorNext(iterator)) {
    platform::CFMutableDictionaryRef properties = nullptr;
    if (platform::IORegistryEntryCreateCFProperties(
            service, &properties, kCFAllocatorDefault, 0) != KERN_SUCCESS) {
      // A service whose properties cannot be copied is still released before moving on.
      platform::IOObjectRelease(service);
      continue;
    }
    const void* class_code = nullptr;
    const void* model = nullptr;
    if (platform::CFDictionaryGetValueIfPresent(
            properties, platform::CFSTR("class-code"), &class_code)) {
      auto data = static_cast<CFDataRef>(class_code);
      const uint8_t* bytes = platform::CFDataGetBytePtr(data);
      // The length test makes index 2 readable. A name is added only for display controllers that
      // also carry a "model" property; other PCI devices are skipped.
      if (platform::CFDataGetLength(data) > kClassCodeBaseClassOffset &&
          bytes != nullptr &&
          bytes[kClassCodeBaseClassOffset] == kPciClassDisplay &&
          platform::CFDictionaryGetValueIfPresent(
              properties, platform::CFSTR("model"), &model)) {
        models.push_back(darwin::data_as_text(model));
      }
    }
    platform::CFRelease(properties);
    platform::IOObjectRelease(service);
  }
  platform::IOObjectRelease(iterator);
  platform::mach_port_deallocate(platform::mach_task_self(), port);
  return models;
}

int DarwinSystem::thermal_state() {
  // The process's thermal state enumeration is passed on as its integer value.
  return static_cast<int>(platform::ProcessInfo::processInfo()->thermalState());
}

bool DarwinSystem::is_engineering_sample() {
  uint64_t flag = 0;
  // A non-zero hardware flag decides at once. Otherwise the release type is lowercased first, so
  // "Internal" matches as well as "internal".
  if (read_sysctl_integer("hw.engineering_sample", &flag) && flag != 0)
    return true;
  return downcase(call_sysctl_string("kern.osreleasetype")).find("internal") !=
         std::string::npos;
}

bool DarwinSystem::rename(const std::string& from, const std::string& to) {
  // Any failure reports just false; the reason left in errno is not passed on.
  return std::rename(from.c_str(), to.c_str()) == 0;
}
