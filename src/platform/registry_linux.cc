/*
 * Builds the Linux host's picture for the registry by reading host files: the firmware table and
 * the memory entry first, then the PCI devices, then the Ethernet interfaces. Entries get indices
 * in that order. Each call to build_host_registry reads everything afresh and returns a new
 * Registry. read_smbios_table is shared by the firmware step and by any other caller. A live
 * ScopedSmbiosTable replaces the host table for both.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

#include "platform/host_files.h"

namespace platform {

namespace {

constexpr char kSmbiosTablePath[] = "/sys/firmware/dmi/tables/DMI";
constexpr char kPciDevicesDir[] = "/sys/bus/pci/devices";
constexpr char kNetDir[] = "/sys/class/net";
constexpr char kRouteTable[] = "/proc/net/route";
// PCI name databases, the first readable one used.
constexpr const char* kPciIdsFiles[] = {"/usr/share/misc/pci.ids",
                                        "/usr/share/hwdata/pci.ids",
                                        "/usr/share/pci.ids"};
// ARPHRD_ETHER in /sys/class/net/<if>/type.
constexpr int kArpHardwareEther = 1;
// RTF_UP in /proc/net/route.
constexpr unsigned long kRouteUp = 0x1;
// PCI base class of display controllers.
constexpr unsigned kPciClassDisplay = 0x03;
// SMBIOS structure types (DMTF DSP0134): 17 memory device.
constexpr uint8_t kSmbiosMemoryDevice = 17;

// Points at the innermost ScopedSmbiosTable's table; null means read the host file.
const std::optional<std::string>* g_smbios_override = nullptr;

// A number file in hexadecimal ("0x030000"); nullopt when missing or
// malformed.
std::optional<unsigned long> read_hex_file(const std::string& path) {
  std::optional<std::string> line = read_host_line(path);
  if (!line)
    return std::nullopt;
  std::optional<uint64_t> value = parse_hexadecimal(*line);
  // Values above 32 bits are refused, so the later casts to uint32_t lose nothing. Example:
  // "0x030000" gives 0x30000.
  if (!value || *value > 0xffffffffu)
    return std::nullopt;
  return static_cast<unsigned long>(*value);
}

// Lowest byte first: 0x030000 becomes the bytes 00 00 03 00.
std::string little_endian_32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Memory-device type names, SMBIOS 3.x section 7.18.2.
std::string memory_type_name(uint8_t type) {
  static const char* const kNames[] = {
      nullptr,        "Other",  "Unknown", "DRAM",
      "EDRAM",        "VRAM",   "SRAM",    "RAM",
      "ROM",          "Flash",  "EEPROM",  "FEPROM",
      "EPROM",        "CDRAM",  "3DRAM",   "SDRAM",
      "SGRAM",        "RDRAM",  "DDR",     "DDR2",
      "DDR2 FB-DIMM", nullptr,  nullptr,   nullptr,
      "DDR3",         "FBD2",   "DDR4",    "LPDDR",
      "LPDDR2",       "LPDDR3", "LPDDR4",  "Logical non-volatile device",
      "HBM",          "HBM2",   "DDR5",    "LPDDR5",
      "HBM3"};
  // Type bytes beyond the table, or landing on a null slot, read as "Unknown".
  if (type < std::size(kNames) && kNames[type] != nullptr)
    return kNames[type];
  return "Unknown";
}

// Installed memory devices of an SMBIOS table as NUL-ended texts, one per
// device: the type names and "<speed> MHz". Walks the structures without
// ever reading past the table.
void memory_device_texts(const std::string& table,
                         std::string* types,
                         std::string* speeds,
                         bool* any_speed) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(table.data());
  const size_t size = table.size();
  size_t offset = 0;
  // Each structure starts with a 4-byte header whose second byte is the length of its formatted
  // area.
  while (offset + 4 <= size) {
    const uint8_t type = bytes[offset];
    const size_t length = bytes[offset + 1];
    // A length below the header size, or one that runs past the table, ends the walk, so the
    // formatted reads below stay inside the table.
    if (length < 4 || offset + length > size)
      break;
    const uint8_t* formatted = bytes + offset;
    // Memory device: size word at 0x0C (0 = slot empty), type byte at 0x12,
    // speed word at 0x15 (0 = unknown).
    if (type == kSmbiosMemoryDevice && length >= 0x0E) {
      const unsigned device_size = formatted[0x0C] | (formatted[0x0D] << 8);
      // A size of 0 marks an empty slot, so only installed devices add texts.
      if (device_size != 0) {
        *types += memory_type_name(length > 0x12 ? formatted[0x12] : 0x02);
        types->push_back('\0');
        // The speed word at 0x15 and 0x16 needs a length of at least 0x17; shorter structures give
        // 0.
        unsigned long speed =
            length >= 0x17 ? (formatted[0x15] | (formatted[0x16] << 8)) : 0;
        // 0xFFFF: the speed is in the extended field, a dword at 0x54.
        if (speed == 0xFFFF) {
          // The extended dword is read only when the length reaches 0x58, and is 0 otherwise.
          speed = length >= 0x58
                      ? (static_cast<unsigned long>(formatted[0x54]) |
                         static_cast<unsigned long>(formatted[0x55]) << 8 |
                         static_cast<unsigned long>(formatted[0x56]) << 16 |
                         static_cast<unsigned long>(formatted[0x57]) << 24)
                      : 0;
        }
        if (speed != 0)
          *any_speed = true;
        *speeds += std::to_string(speed) + " MHz";
        speeds->push_back('\0');
      }
    }
    // The string set ends with two NULs.
    size_t next = offset + length;
    // Scans from the end of the formatted area for two NULs in a row. With no strings, the area is
    // followed directly by 00 00, and the next structure starts two bytes after it.
    while (next + 1 < size && !(bytes[next] == 0 && bytes[next + 1] == 0))
      ++next;
    // An unterminated string set ends the walk.
    if (next + 1 >= size)
      break;
    offset = next + 2;
  }
}

// The first readable pci.ids database, read once per picture and only when
// a display controller needs its name.
class PciNames {
 public:
  // "Vendor Device" from the database; "Vendor Device 1234" when only the
  // vendor is known; "" when the vendor is unknown or there is no database.
  std::string name(unsigned vendor, unsigned device) {
    if (!loaded_) {
      // Set even when no database is found, so later display controllers don't search again.
      loaded_ = true;
      for (const char* file : kPciIdsFiles) {
        database_ = read_host_file(file);
        if (database_)
          break;
      }
    }
    if (!database_)
      return "";
    char vendor_key[8];
    char device_key[8];
    // Ids are masked to 16 bits and printed as four lowercase hex digits, matching the database's
    // keys: vendor 0x10de gives "10de".
    std::snprintf(vendor_key, sizeof(vendor_key), "%04x", vendor & 0xffff);
    std::snprintf(device_key, sizeof(device_key), "%04x", device & 0xffff);
    std::istringstream in(*database_);
    std::string line;
    std::string vendor_name;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      if (line.empty() || line[0] == '#')
        continue;
      // Vendor lines start at column 0 as four hex digits, two spaces and the name, so the name
      // starts at column 6.
      if (line[0] != '\t') {
        // Once the vendor is found, the next vendor line ends its block.
        if (!vendor_name.empty())
          break;
        if (line.compare(0, 4, vendor_key) == 0 && line.size() > 6)
          vendor_name = line.substr(6);
        continue;
      }
      // Device lines are a tab, four hex digits and two spaces, so the name starts at column 7;
      // lines with two tabs are skipped.
      if (vendor_name.empty() || line.size() < 8 || line[1] == '\t')
        continue;
      if (line.compare(1, 4, device_key) == 0)
        return vendor_name + " " + line.substr(7);
    }
    if (!vendor_name.empty())
      return vendor_name + " Device " + device_key;
    return "";
  }

 private:
  bool loaded_ = false;
  std::optional<std::string> database_;
};

// A readable name for a display controller without a name database.
std::string fallback_display_name(unsigned vendor,
                                  unsigned device,
                                  unsigned subclass) {
  static const std::pair<unsigned, const char*> kVendors[] = {
      {0x1002, "AMD"},     {0x10de, "NVIDIA"},    {0x8086, "Intel"},
      {0x106b, "Apple"},   {0x1234, "QEMU"},      {0x15ad, "VMware"},
      {0x1af4, "Red Hat"}, {0x1b36, "Red Hat"},   {0x1a03, "ASPEED"},
      {0x102b, "Matrox"},  {0x80ee, "VirtualBox"}};
  const char* vendor_name = nullptr;
  // Each id appears once in the table, so at most one name matches.
  for (const auto& [id, name] : kVendors) {
    if (id == vendor)
      vendor_name = name;
  }
  // The subclass picks the kind. Vendor 0x1234, device 0x1111 and subclass 0 give "QEMU VGA
  // compatible controller [1234:1111]".
  const char* kind = subclass == 0x00   ? "VGA compatible controller"
                     : subclass == 0x02 ? "3D controller"
                                        : "Display controller";
  char ids[16];
  std::snprintf(ids, sizeof(ids), "%04x:%04x", vendor & 0xffff,
                device & 0xffff);
  std::string name =
      vendor_name != nullptr ? std::string(vendor_name) + " " : std::string();
  return name + kind + " [" + ids + "]";
}

void add_pci_devices(Registry* registry) {
  PciNames names;
  for (const std::string& name : list_host_directory(kPciDevicesDir)) {
    const std::string dir = std::string(kPciDevicesDir) + "/" + name;
    // A device without a readable class is left out entirely; a missing vendor or device id
    // becomes 0.
    std::optional<unsigned long> code = read_hex_file(dir + "/class");
    if (!code)
      continue;
    const auto vendor =
        static_cast<unsigned>(read_hex_file(dir + "/vendor").value_or(0));
    const auto device =
        static_cast<unsigned>(read_hex_file(dir + "/device").value_or(0));
    RegistryNode& node = registry->node(registry->add("IOPCIDevice"));
    node.set_data("class-code", little_endian_32(static_cast<uint32_t>(*code)));
    node.set_data("vendor-id", little_endian_32(vendor));
    node.set_data("device-id", little_endian_32(device));
    // The base class is bits 16 to 23: 0x030000 is a display controller, 0x020000 is not.
    if (((*code >> 16) & 0xff) == kPciClassDisplay) {
      std::string model = names.name(vendor, device);
      if (model.empty())
        model = fallback_display_name(vendor, device, (*code >> 8) & 0xff);
      // The model is stored as data ending in one NUL.
      node.set_data("model", model + std::string(1, '\0'));
    }
  }
}

// The interface of the first default route that is up; "" for none.
std::string default_route_interface() {
  std::optional<std::string> routes = read_host_file(kRouteTable);
  if (!routes)
    return "";
  std::istringstream in(*routes);
  std::string line;
  std::getline(in, line);  // Column titles.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    // Reads the first eight columns in file order; lines with fewer are skipped.
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >>
          metric >> mask)) {
      continue;
    }
    // A default route has destination and mask both exactly "00000000".
    if (destination != "00000000" || mask != "00000000")
      continue;
    std::optional<uint64_t> flag_bits = parse_hexadecimal(flags);
    if (!flag_bits || (*flag_bits & kRouteUp) == 0)
      continue;
    // The first such route in file order wins.
    return iface;
  }
  return "";
}

// "aa:bb:cc:dd:ee:ff" as its six bytes; nullopt when malformed.
std::optional<std::string> parse_hardware_address(const std::string& line) {
  constexpr size_t kEthernetAddressBytes = 6;
  // Six two-digit bytes and five colons make 17 characters; any other length is refused.
  if (line.size() != kEthernetAddressBytes * 3 - 1)
    return std::nullopt;
  std::string bytes;
  for (size_t pos = 0; pos < line.size(); pos += 3) {
    // Each byte after the first must follow a colon.
    if (pos > 0 && line[pos - 1] != ':')
      return std::nullopt;
    std::optional<uint64_t> byte = parse_hexadecimal(line.substr(pos, 2));
    if (!byte)
      return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
  }
  return bytes;
}

void add_network_interfaces(Registry* registry) {
  const std::string primary = default_route_interface();
  for (const std::string& name : list_host_directory(kNetDir)) {
    const std::string dir = std::string(kNetDir) + "/" + name;
    std::optional<std::string> type = read_host_line(dir + "/type");
    // Only a type of exactly 1 is kept, so other hardware types are left out.
    if (!type || parse_decimal(*type) != uint64_t{kArpHardwareEther})
      continue;
    std::optional<std::string> address_text = read_host_line(dir + "/address");
    if (!address_text)
      continue;
    std::optional<std::string> address = parse_hardware_address(*address_text);
    if (!address)
      continue;
    // The interface's parent is the controller's index, so asking the interface for its parent in
    // the service plane reaches the controller that holds the MAC address.
    const int controller = registry->add("IOEthernetController");
    registry->node(controller).set_data("IOMACAddress", *address);
    RegistryNode& interface =
        registry->node(registry->add("IOEthernetInterface", controller));
    interface.set_string("BSD Name", name);
    // Only the interface named by the default route is marked primary; with no such route, every
    // interface is marked false.
    interface.set_bool("IOPrimaryInterface", name == primary);
  }
}

void add_firmware_and_memory(Registry* registry) {
  std::optional<std::string> table = read_smbios_table();
  if (table) {
    registry->node(registry->add("AppleSMBIOS")).set_data("SMBIOS", *table);
  }
  // The memory entry is added even without a table, so a lookup by its path still succeeds, only
  // without dimm properties.
  RegistryNode& memory = registry->node(registry->add("IOService"));
  memory.path = "IODeviceTree:/memory";
  if (!table)
    return;
  std::string types;
  std::string speeds;
  bool any_speed = false;
  memory_device_texts(*table, &types, &speeds, &any_speed);
  if (!types.empty())
    memory.set_data("dimm-types", types);
  // Speeds are published only when at least one installed device reported a non-zero speed.
  if (any_speed)
    memory.set_data("dimm-speeds", speeds);
}

}  // namespace

std::unique_ptr<Registry> build_host_registry() {
  auto registry = std::make_unique<Registry>();
  add_firmware_and_memory(registry.get());
  add_pci_devices(registry.get());
  add_network_interfaces(registry.get());
  return registry;
}

std::optional<std::string> read_smbios_table() {
  // An override holding nullopt means no table, and the host file is not read.
  if (g_smbios_override != nullptr)
    return *g_smbios_override;
  return read_host_file(kSmbiosTablePath);
}

ScopedSmbiosTable::ScopedSmbiosTable(std::optional<std::string> table)
    : table_(std::move(table)), previous_(g_smbios_override) {
  // Overrides stack through previous_, so each must end in the reverse order of creation.
  g_smbios_override = &table_;
}

ScopedSmbiosTable::~ScopedSmbiosTable() {
  g_smbios_override = previous_;
}

}  // namespace platform
