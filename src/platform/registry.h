// A device registry in the manner of the I/O Kit: entries with a class name,
// an optional device-tree path, a parent and a property dictionary, found by
// class matching or by path and walked with iterators, all through numbered
// handles. By default every query answers from a fresh picture of this
// Linux host (firmware table, memory devices, PCI display controllers,
// network interfaces); tests install their own with ScopedRegistryOverride.
#ifndef PLATFORM_REGISTRY_H_
#define PLATFORM_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cf_values.h"
#include "platform/mach.h"

namespace platform {

using io_object_t = mach_port_t;
using io_registry_entry_t = io_object_t;
using io_service_t = io_object_t;
using io_iterator_t = io_object_t;
using IOOptionBits = uint32_t;

// Results beside KERN_SUCCESS.
constexpr kern_return_t kIOReturnError = static_cast<kern_return_t>(0xe00002bc);
constexpr kern_return_t kIOReturnNoMemory =
    static_cast<kern_return_t>(0xe00002bd);
constexpr kern_return_t kIOReturnBadArgument =
    static_cast<kern_return_t>(0xe00002c2);
constexpr kern_return_t kIOReturnNotFound =
    static_cast<kern_return_t>(0xe00002f0);
constexpr kern_return_t kIOReturnNoDevice =
    static_cast<kern_return_t>(0xe00002c0);

// The default main port; passing it is the same as passing the port that
// IOMasterPort hands out.
extern const mach_port_t kIOMasterPortDefault;

// Plane names. Parents are known in the service plane only.
extern const char kIOServicePlane[];
extern const char kIODeviceTreePlane[];

// One registry entry as a registry is built.
struct RegistryNode {
  explicit RegistryNode(std::string class_name);
  ~RegistryNode();
  RegistryNode(const RegistryNode&) = delete;
  RegistryNode& operator=(const RegistryNode&) = delete;

  void set_data(const std::string& key, const std::string& bytes);
  void set_string(const std::string& key, const std::string& text);
  void set_bool(const std::string& key, bool flag);
  void set_number(const std::string& key, int64_t number);

  std::string class_name;
  // The full path in the device-tree plane ("IODeviceTree:/memory"); empty
  // when the entry is not in that plane.
  std::string path;
  // Index of the parent in the service plane; -1 for none.
  int parent = -1;
  CFMutableDictionaryRef properties;
  // Non-zero: IORegistryEntryCreateCFProperties fails with this code.
  kern_return_t properties_error = KERN_SUCCESS;
  // Non-zero: IORegistryEntryGetParentEntry fails with this code.
  kern_return_t parent_error = KERN_SUCCESS;
};

// A whole registry: entries in registry order, and failures to inject.
class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Appends an entry and returns its index.
  int add(const std::string& class_name, int parent = -1);
  RegistryNode& node(int index) { return *nodes_[static_cast<size_t>(index)]; }
  const RegistryNode& node(int index) const {
    return *nodes_[static_cast<size_t>(index)];
  }
  int size() const { return static_cast<int>(nodes_.size()); }

  // Non-zero: IOMasterPort fails with this code.
  kern_return_t master_port_error = KERN_SUCCESS;
  // IOServiceMatching returns null.
  bool matching_fails = false;
  // Non-zero: IOServiceGetMatchingServices fails with this code.
  kern_return_t matching_services_error = KERN_SUCCESS;

 private:
  std::vector<std::unique_ptr<RegistryNode>> nodes_;
};

// The registry that queries see now: the innermost override, else a new
// picture of the host.
std::shared_ptr<const Registry> current_registry();

// A picture of the host, read from the files under the host root
// (platform/host_files.h): an "AppleSMBIOS" entry with the firmware table as
// "SMBIOS" (when one is readable); "IODeviceTree:/memory" with "dimm-types"
// and "dimm-speeds" from the table's installed memory devices (when there
// are any); an "IOPCIDevice" per PCI device with "class-code", "vendor-id",
// "device-id" and, for display controllers, "model" (named from the first
// readable pci.ids database, else from a small vendor table); and per
// Ethernet interface an "IOEthernetController" with "IOMACAddress" and its
// child "IOEthernetInterface" with "BSD Name" and "IOPrimaryInterface" (true
// for the interface of the first default route that is up).
std::unique_ptr<Registry> build_host_registry();

// The raw SMBIOS structure table of the host
// (/sys/firmware/dmi/tables/DMI under the host root), or nullopt when none
// is readable; a ScopedSmbiosTable answers instead while one is alive.
std::optional<std::string> read_smbios_table();

// While alive, queries see `registry` (the host is not read). Restores the
// previous registry on destruction. Not for use across threads.
class ScopedRegistryOverride {
 public:
  explicit ScopedRegistryOverride(std::shared_ptr<Registry> registry);
  ~ScopedRegistryOverride();
  ScopedRegistryOverride(const ScopedRegistryOverride&) = delete;
  ScopedRegistryOverride& operator=(const ScopedRegistryOverride&) = delete;

  Registry& registry() { return *registry_; }

 private:
  std::shared_ptr<Registry> registry_;
  std::shared_ptr<Registry> previous_;
};

// While alive, read_smbios_table() answers `table` (nullopt: no table).
// Restores the previous answer on destruction. Not for use across threads.
class ScopedSmbiosTable {
 public:
  explicit ScopedSmbiosTable(std::optional<std::string> table);
  ~ScopedSmbiosTable();
  ScopedSmbiosTable(const ScopedSmbiosTable&) = delete;
  ScopedSmbiosTable& operator=(const ScopedSmbiosTable&) = delete;

 private:
  std::optional<std::string> table_;
  const std::optional<std::string>* previous_;
};

// I/O Kit-style calls. Handles are non-zero; 0 stands for none.

// A send right to the main port. Fails when the installed registry says so.
kern_return_t IOMasterPort(mach_port_t bootstrap, mach_port_t* main_port);
// A new matching dictionary with "IOProviderClass" = `name`; null on
// failure.
CFMutableDictionaryRef IOServiceMatching(const char* name);
// Consumes `matching` in every case. An iterator over the entries whose
// class is "IOProviderClass" and whose properties hold every pair of the
// optional "IOPropertyMatch" dictionary, in registry order.
kern_return_t IOServiceGetMatchingServices(mach_port_t main_port,
                                           CFDictionaryRef matching,
                                           io_iterator_t* iterator);
// The next entry (a new handle), 0 at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);
// The entry at a device-tree path such as "IODeviceTree:/memory"; 0 when
// there is none.
io_registry_entry_t IORegistryEntryFromPath(mach_port_t main_port,
                                            const char* path);
// One property, retained for the caller; null when absent.
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry,
                                          CFStringRef key,
                                          CFAllocatorRef allocator,
                                          IOOptionBits options);
// A new dictionary of all properties for the caller to release.
kern_return_t IORegistryEntryCreateCFProperties(
    io_registry_entry_t entry,
    CFMutableDictionaryRef* properties,
    CFAllocatorRef allocator,
    IOOptionBits options);
// The parent in `plane` (a new handle).
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry,
                                            const char* plane,
                                            io_registry_entry_t* parent);
kern_return_t IOObjectRelease(io_object_t object);

// Handles made and not yet released; lets tests see that every handle was
// released.
int registry_open_objects();

}  // namespace platform

#endif  // PLATFORM_REGISTRY_H_
