/*
 * Implements the Mac system object on top of DarwinSystem. It formats the OS name and version from
 * the process info and reads memory type and speed from device-tree properties. It finds the
 * primary Ethernet interface's hardware address through the I/O registry and checks whether the
 * process runs translated, using a sysctl. The CPU frequency is the value already stored in
 * processor_, and GPU models come straight from DarwinSystem. Registry lookups that fail return an
 * empty address and log a warning.
 */
#include "base/gadget/osx_system.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/string_util.h"
#include "platform/cf_values.h"
#include "platform/process_info.h"
#include "platform/registry.h"

namespace {

constexpr char kSourceFile[] = "src/base/gadget/osx_system";
// Indexed by a 4-bit value, so 0-15 map to one upper-case hex digit.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Logs a warning under this file's name, using the given number in place of a source line.
void warn(int line, const std::string& message) {
  logging::LogMessage(kSourceFile, line, logging::kLogWarning).stream()
      << message;
}

// Two upper-case hex digits per byte of a data value.
std::string hardware_address_text(platform::CFTypeRef value) {
  auto data = static_cast<platform::CFDataRef>(value);
  const platform::CFIndex length = platform::CFDataGetLength(data);
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  // Copies only when there are bytes; an empty value yields "".
  if (length > 0)
    platform::CFDataGetBytes(data, platform::CFRangeMake(0, length),
                             bytes.data());
  std::string text;
  for (uint8_t byte : bytes) {
    // Byte 0xA5 gives 0xA5 >> 4 = 10 ('A') and 0xA5 & 0x0F = 5 ('5'), so "A5".
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace

OSXSystem::OSXSystem() = default;
OSXSystem::~OSXSystem() = default;

std::string OSXSystem::os() {
  platform::ProcessInfo* info = platform::ProcessInfo::processInfo();
  std::string version = info->operatingSystemVersionString();
  // Removes the first "Version " (8 characters). For example, "Version 13.4 (Build 22F66)" becomes
  // "13.4 (Build 22F66)".
  const std::string::size_type prefix = version.find("Version ");
  if (prefix != std::string::npos)
    version.erase(prefix, 8);
  const platform::OperatingSystemVersion number =
      info->operatingSystemVersion();
  // Major 11 and up, or 10.12 and up, is called "macOS". For example, 10.11 gives "Mac OS X" and
  // 10.12 gives "macOS".
  const bool current_name =
      number.majorVersion > 10 ||
      (number.majorVersion == 10 && number.minorVersion >= 12);
  return fmt::format("{} {}", current_name ? "macOS" : "Mac OS X", version);
}

uint64_t OSXSystem::cpu_frequency() {
  // Returns the value held in processor_; nothing is queried here.
  return processor_.frequency_;
}

std::string OSXSystem::memory_type() {
  std::string types;
  darwin::read_memory_property("dimm-types", &types);
  return types;
}

uint64_t OSXSystem::memory_clock_frequency() {
  // For example, a transfer rate of 2400 gives 1200. The shift rounds an odd rate down.
  return memory_transfer_rate() >> 1;
}

uint64_t OSXSystem::memory_transfer_rate() {
  std::string speeds;
  darwin::read_memory_property("dimm-speeds", &speeds);
  if (speeds.empty())
    return 0;
  // Only the first space-separated piece is used. atoi yields 0 when that piece does not start
  // with a number.
  const std::vector<std::string> pieces = split(speeds, ' ');
  if (pieces.empty())
    return 0;
  return static_cast<uint64_t>(
      static_cast<int64_t>(std::atoi(pieces[0].c_str())));
}

std::vector<std::string> OSXSystem::gpu_models() {
  return DarwinSystem::gpu_models();
}

uint64_t OSXSystem::gpu_core_count() {
  // No core count is read; the result is always 0.
  return 0;
}

std::string OSXSystem::mac_address() {
  using namespace platform;
  std::string address;
  CFMutableDictionaryRef matching = IOServiceMatching("IOEthernetInterface");
  if (matching == nullptr) {
    warn(298, "IOServiceMatching returned a NULL dictionary");
    return address;
  }
  // This inner dictionary asks for services whose IOPrimaryInterface property is true.
  CFMutableDictionaryRef property_match = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
      &kCFTypeDictionaryValueCallBacks);
  if (property_match == nullptr) {
    warn(307, "CFDictionaryCreateMutable returned a NULL dictionary");
    CFRelease(matching);
    return address;
  }
  CFDictionarySetValue(property_match, CFSTR("IOPrimaryInterface"),
                       kCFBooleanTrue);
  CFDictionarySetValue(matching, CFSTR("IOPropertyMatch"), property_match);
  // Once stored, the matching dictionary holds its own reference, so the local one is released
  // here.
  CFRelease(property_match);

  io_iterator_t iterator = 0;
  // Consumes the matching dictionary.
  const kern_return_t result =
      IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &iterator);
  // The matching dictionary was consumed by the call, so it is not released on this path.
  if (result != KERN_SUCCESS) {
    warn(322, "IOServiceGetMatchingServices failed with error code " +
                  std::to_string(result));
    return address;
  }

  int count = 0;
  // Each match is an interface service. The hardware address is read from its parent in the
  // service plane.
  while (io_service_t service = IOIteratorNext(iterator)) {
    io_registry_entry_t parent = 0;
    const kern_return_t parent_result =
        IORegistryEntryGetParentEntry(service, kIOServicePlane, &parent);
    // One failed parent lookup ends the whole search. The result is any address an earlier service
    // gave, otherwise "".
    if (parent_result != KERN_SUCCESS) {
      warn(333, "IORegistryEntryGetParentEntry failed with error code " +
                    std::to_string(parent_result));
      IOObjectRelease(service);
      IOObjectRelease(iterator);
      return address;
    }
    CFTypeRef hardware_address = IORegistryEntryCreateCFProperty(
        parent, CFSTR("IOMACAddress"), kCFAllocatorDefault, 0);
    if (hardware_address != nullptr) {
      // Each later service overwrites the address, so the last service that has one wins.
      address = hardware_address_text(hardware_address);
      CFRelease(hardware_address);
    }
    IOObjectRelease(parent);
    IOObjectRelease(service);
    ++count;
  }
  IOObjectRelease(iterator);
  // Zero services leave the address empty, and more than one keep the last. Both cases log a
  // warning.
  if (count != 1) {
    warn(371, "Expected 1 primary ethernet interface but found " +
                  std::to_string(count) +
                  ". Arbitrarily choosing the last one in the list.");
  }
  return address;
}

bool OSXSystem::is_aarch64_system() {
  unsigned long long translated = 0;
  // False when the sysctl cannot be read. It is true only when it reads exactly 1.
  return sysctlbynameuint64("sysctl.proc_translated", &translated) &&
         translated == 1;
}
