/*
 * FakeRegistry makes a shared platform::Registry and installs a ScopedRegistryOverride on it for
 * as long as the FakeRegistry lives, so the code under test reads the nodes its helpers add. Each
 * add_ helper creates a node of a given class, sets its data properties, and returns the node's
 * index for further changes. SmbiosBuilder appends SMBIOS structures to a byte string: a header,
 * then fields, then a set of NUL-terminated strings.
 */
#include "support/fake_registry.h"

namespace testing_support {

namespace {

// Lowest byte first: 0x030000 gives the bytes 00 00 03 00.
std::string little_endian_32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  return bytes;
}

}  // namespace

FakeRegistry::FakeRegistry()
    : registry_(std::make_shared<platform::Registry>()),
      override_(std::make_unique<platform::ScopedRegistryOverride>(registry_)) {
}

FakeRegistry::~FakeRegistry() = default;

int FakeRegistry::add_smbios(const std::string& table) {
  const int index = registry_->add("AppleSMBIOS");
  node(index).set_data("SMBIOS", table);
  return index;
}

int FakeRegistry::add_memory(const std::optional<std::string>& dimm_types,
                             const std::optional<std::string>& dimm_speeds) {
  const int index = registry_->add("IOService");
  node(index).path = "IODeviceTree:/memory";
  // The DIMM properties are set only when given, so a test can leave either one out.
  if (dimm_types)
    node(index).set_data("dimm-types", *dimm_types);
  if (dimm_speeds)
    node(index).set_data("dimm-speeds", *dimm_speeds);
  return index;
}

int FakeRegistry::add_pci_device(uint32_t class_code,
                                 const std::optional<std::string>& model) {
  const int index = registry_->add("IOPCIDevice");
  node(index).set_data("class-code", little_endian_32(class_code));
  if (model)
    node(index).set_data("model", *model + std::string(1, '\0'));
  return index;
}

int FakeRegistry::add_ethernet(const std::optional<std::string>& address,
                               bool primary) {
  const int controller = registry_->add("IOEthernetController");
  if (address)
    node(controller).set_data("IOMACAddress", *address);
  // The interface node is added under the controller, and its index, not the controller's, is
  // returned.
  const int interface = registry_->add("IOEthernetInterface", controller);
  node(interface).set_bool("IOPrimaryInterface", primary);
  return interface;
}

SmbiosBuilder& SmbiosBuilder::add(uint8_t type,
                                  const std::vector<uint8_t>& fields,
                                  const std::vector<std::string>& strings) {
  bytes_.push_back(static_cast<char>(type));
  // The length counts the four header bytes (type, length, and a two-byte handle left at zero)
  // plus the fields. For example, type 17 with fields {1, 2} and strings {"A"} gives 11 06 00 00
  // 01 02 'A' 00 00.
  bytes_.push_back(static_cast<char>(4 + fields.size()));
  bytes_.append(2, '\0');
  bytes_.append(fields.begin(), fields.end());
  for (const std::string& text : strings) {
    bytes_ += text;
    bytes_.push_back('\0');
  }
  // With no strings, the string set is a single NUL, so the structure still ends in two NUL bytes.
  if (strings.empty())
    bytes_.push_back('\0');
  bytes_.push_back('\0');
  return *this;
}

SmbiosBuilder& SmbiosBuilder::raw(const std::vector<uint8_t>& bytes) {
  // Appends the bytes unchanged, with no header or terminator added.
  bytes_.append(bytes.begin(), bytes.end());
  return *this;
}

}  // namespace testing_support
