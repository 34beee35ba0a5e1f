// A fake device registry for tests, installed for the helper's lifetime,
// with builders for the entries the system reads (firmware table, memory
// properties, PCI devices, Ethernet interfaces), and a builder for small
// SMBIOS structure tables.
#ifndef SUPPORT_FAKE_REGISTRY_H_
#define SUPPORT_FAKE_REGISTRY_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace testing_support {

// Installs an empty registry on construction; the previous one returns on
// destruction.
class FakeRegistry {
 public:
  FakeRegistry();
  ~FakeRegistry();

  platform::Registry& registry() { return *registry_; }
  platform::RegistryNode& node(int index) { return registry_->node(index); }

  // An "AppleSMBIOS" entry with the data property "SMBIOS".
  int add_smbios(const std::string& table);
  // "IODeviceTree:/memory" with the data properties given (raw bytes, so
  // include any NULs wanted).
  int add_memory(const std::optional<std::string>& dimm_types,
                 const std::optional<std::string>& dimm_speeds);
  // An "IOPCIDevice" with a 4-byte little-endian "class-code" and, when
  // given, "model" (the text and one NUL).
  int add_pci_device(uint32_t class_code,
                     const std::optional<std::string>& model);
  // An "IOEthernetController" (with "IOMACAddress" = `address` bytes when
  // given) and its child "IOEthernetInterface" with "IOPrimaryInterface".
  // Returns the interface's index.
  int add_ethernet(const std::optional<std::string>& address, bool primary);

 private:
  std::shared_ptr<platform::Registry> registry_;
  std::unique_ptr<platform::ScopedRegistryOverride> override_;
};

// Builds SMBIOS structures back to back.
class SmbiosBuilder {
 public:
  // A structure: type, length 4 + fields.size(), handle 0, the fields, then
  // each string with its NUL and one closing NUL (two NULs without
  // strings).
  SmbiosBuilder& add(uint8_t type,
                     const std::vector<uint8_t>& fields,
                     const std::vector<std::string>& strings = {});
  // Raw bytes, for broken structures.
  SmbiosBuilder& raw(const std::vector<uint8_t>& bytes);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace testing_support

#endif  // SUPPORT_FAKE_REGISTRY_H_
