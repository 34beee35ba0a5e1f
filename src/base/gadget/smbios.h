// The firmware's SMBIOS structure table: fetching the raw bytes from the
// platform, parsing the BIOS, system, baseboard, chassis and memory-device
// structures into one record kept for the process, and a hex dump.
#ifndef BASE_GADGET_SMBIOS_H_
#define BASE_GADGET_SMBIOS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// One memory device (structure type 17).
struct MemoryDeviceStructure {
  uint16_t size = 0;
  uint8_t form_factor = 0;
  std::string device_locator;
  std::string bank_locator;
  uint8_t memory_type = 0;
  uint16_t type_detail = 0;
  uint16_t speed = 0;
  std::string manufacturer;
};

// The parsed table. Owns the memory devices it points to.
struct SMBIOSInfo {
  SMBIOSInfo() = default;
  ~SMBIOSInfo();
  SMBIOSInfo(const SMBIOSInfo&) = delete;
  SMBIOSInfo& operator=(const SMBIOSInfo&) = delete;

  std::string bios_vendor;
  std::string bios_version;
  std::string bios_release_date;
  uint8_t bios_major_release = 0;
  uint8_t bios_minor_release = 0;
  std::string baseboard_manufacturer;
  std::string baseboard_product;
  std::string baseboard_version;
  std::string baseboard_serial_number;
  std::string chassis_manufacturer;
  uint8_t chassis_type = 0;
  std::vector<MemoryDeviceStructure*> memory_devices;
  std::string system_manufacturer;
  std::string system_product_name;
};

// Copies the raw structure table into a new array (free it with delete[])
// and its byte count into `*length`; false, handing out nothing, when the
// platform offers no table.
bool fetch_raw_smbios(unsigned char** data, unsigned int* length);

// Parses `length` bytes of structures. Never null; the caller owns the
// result. Never reads outside the buffer, whatever its bytes.
SMBIOSInfo* parse_smbios(const unsigned char* data, unsigned int length);

// The process-wide parsed table; null while no table could be read (each
// such call tries again). Once set it never changes. Not thread-safe on
// first use.
SMBIOSInfo* fetch_smbios();

// Writes a hex dump of the raw table, 16 bytes a line, then an empty line;
// nothing when there is no table.
void print_raw_smbios(std::ostream& out);

#endif  // BASE_GADGET_SMBIOS_H_
