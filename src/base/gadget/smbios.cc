#include "base/gadget/smbios.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/cf_values.h"
#include "platform/mach.h"
#include "platform/registry.h"

namespace {

// Structure types of the DMTF SMBIOS reference (DSP0134).
constexpr uint8_t kTypeBios = 0;            // 7.1 BIOS Information
constexpr uint8_t kTypeSystem = 1;          // 7.2 System Information
constexpr uint8_t kTypeBaseboard = 2;       // 7.3 Baseboard Information
constexpr uint8_t kTypeChassis = 3;         // 7.4 System Enclosure or Chassis
constexpr uint8_t kTypeMemoryDevice = 17;   // 7.18 Memory Device
constexpr uint8_t kChassisLockFlag = 0x80;  // 7.4.1: bit 7 of the type byte
constexpr unsigned kDumpBytesPerRow = 16;
constexpr unsigned kDumpHexColumnWidth = 48;
constexpr char kHexDigits[] = "0123456789abcdef";

bool is_printable(unsigned char c) {
  return c >= 0x20 && c <= 0x7E;
}

bool is_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

// The fields of one structure that want a string, by string index (the
// string number minus one). A later registration of the same index wins.
class StringRefs {
 public:
  void add(uint8_t number, std::string* field) {
    // Number 0 (no string) wraps to the largest index and never matches.
    const uint32_t index = static_cast<uint32_t>(number) - 1u;
    for (size_t n = 0; n < count_; ++n) {
      if (refs_[n].index == index) {
        refs_[n].field = field;
        return;
      }
    }
    if (count_ < refs_.size())
      refs_[count_++] = {index, field};
  }
  // Copies string `index`, `length` bytes at `text`, into the field that
  // wants it; bytes outside printable ASCII become '?'.
  void assign(uint32_t index, const unsigned char* text, size_t length) const {
    for (size_t n = 0; n < count_; ++n) {
      if (refs_[n].index != index)
        continue;
      std::string& field = *refs_[n].field;
      field.assign(reinterpret_cast<const char*>(text), length);
      for (char& c : field) {
        if (!is_printable(static_cast<unsigned char>(c)))
          c = '?';
      }
    }
  }

 private:
  struct Ref {
    uint32_t index;
    std::string* field;
  };
  // No structure type read here asks for more than four strings.
  std::array<Ref, 4> refs_{};
  size_t count_ = 0;
};

// One structure's formatted area: `length` bytes, all inside the table.
class Formatted {
 public:
  Formatted(const unsigned char* bytes, unsigned int length)
      : bytes_(bytes), length_(length) {}

  unsigned int length() const { return length_; }
  // The byte at `offset`, or 0 when the area is too short for it.
  uint8_t byte(unsigned int offset) const {
    return length_ > offset ? bytes_[offset] : 0;
  }
  // The little-endian word at `offset`, or 0 when the area is too short.
  uint16_t word(unsigned int offset) const {
    if (length_ <= offset + 1)
      return 0;
    return static_cast<uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  // Registers `field` for the string number at `offset` when the area
  // holds it.
  void string(unsigned int offset, std::string* field, StringRefs* refs) const {
    if (length_ > offset)
      refs->add(bytes_[offset], field);
  }

 private:
  const unsigned char* bytes_;
  unsigned int length_;
};

void read_fields(uint8_t type,
                 const Formatted& f,
                 SMBIOSInfo* info,
                 StringRefs* refs) {
  const unsigned int length = f.length();
  switch (type) {
    case kTypeBios:
      f.string(0x04, &info->bios_vendor, refs);
      f.string(0x05, &info->bios_version, refs);
      f.string(0x08, &info->bios_release_date, refs);
      // Release numbers at 0x14 and 0x15 (SMBIOS 2.4 and later).
      info->bios_major_release = length >= 21 ? f.byte(0x14) : 0;
      info->bios_minor_release = length >= 22 ? f.byte(0x15) : 0;
      break;
    case kTypeSystem:
      f.string(0x04, &info->system_manufacturer, refs);
      f.string(0x05, &info->system_product_name, refs);
      break;
    case kTypeBaseboard:
      f.string(0x04, &info->baseboard_manufacturer, refs);
      f.string(0x05, &info->baseboard_product, refs);
      f.string(0x06, &info->baseboard_version, refs);
      f.string(0x07, &info->baseboard_serial_number, refs);
      break;
    case kTypeChassis:
      f.string(0x04, &info->chassis_manufacturer, refs);
      info->chassis_type =
          static_cast<uint8_t>(f.byte(0x05) & ~kChassisLockFlag);
      break;
    case kTypeMemoryDevice: {
      auto* device = new MemoryDeviceStructure();
      info->memory_devices.push_back(device);
      device->size = f.word(0x0C);
      device->form_factor = f.byte(0x0E);
      f.string(0x10, &device->device_locator, refs);
      f.string(0x11, &device->bank_locator, refs);
      device->memory_type = f.byte(0x12);
      device->type_detail = f.word(0x13);
      device->speed = f.word(0x15);
      f.string(0x17, &device->manufacturer, refs);
      break;
    }
    default:
      break;
  }
}

// `offset` in lowercase hexadecimal, at least four digits.
std::string hex_offset(unsigned int offset) {
  constexpr int kMinDigits = 4;
  char digits[2 * sizeof(offset)];
  int n = 0;
  do {
    digits[n++] = kHexDigits[offset & 0x0F];
    offset >>= 4;
  } while (offset != 0);
  std::string text(n < kMinDigits ? kMinDigits - n : 0, '0');
  while (n > 0)
    text.push_back(digits[--n]);
  return text;
}

}  // namespace

SMBIOSInfo::~SMBIOSInfo() {
  for (MemoryDeviceStructure* device : memory_devices)
    delete device;
}

bool fetch_raw_smbios(unsigned char** data, unsigned int* length) {
  using namespace platform;
  mach_port_t master_port = MACH_PORT_NULL;
  if (IOMasterPort(MACH_PORT_NULL, &master_port) != KERN_SUCCESS)
    return false;

  io_iterator_t iterator = 0;
  if (IOServiceGetMatchingServices(master_port,
                                   IOServiceMatching("AppleSMBIOS"),
                                   &iterator) != KERN_SUCCESS) {
    mach_port_deallocate(mach_task_self(), master_port);
    return false;
  }

  while (io_service_t service = IOIteratorNext(iterator)) {
    CFMutableDictionaryRef properties = nullptr;
    if (IORegistryEntryCreateCFProperties(
            service, &properties, kCFAllocatorDefault, 0) == KERN_SUCCESS) {
      const void* value = nullptr;
      if (CFDictionaryGetValueIfPresent(properties, CFSTR("SMBIOS"), &value)) {
        auto table = static_cast<CFDataRef>(value);
        const auto size = static_cast<unsigned int>(CFDataGetLength(table));
        auto* copy = new unsigned char[size];
        if (size > 0)
          std::memcpy(copy, CFDataGetBytePtr(table), size);
        *data = copy;
        *length = size;
        CFRelease(properties);
        IOObjectRelease(service);
        IOObjectRelease(iterator);
        mach_port_deallocate(mach_task_self(), master_port);
        return true;
      }
      CFRelease(properties);
    }
    IOObjectRelease(service);
  }
  IOObjectRelease(iterator);
  mach_port_deallocate(mach_task_self(), master_port);
  return false;
}

// Walks the structures by offset, so that no step forms a pointer past the
// table. A structure whose header or formatted area runs past the end is
// not read, and the walk ends there.
SMBIOSInfo* parse_smbios(const unsigned char* data, unsigned int length) {
  auto* info = new SMBIOSInfo();
  if (length == 0 || data == nullptr)
    return info;
  const size_t end = length;
  size_t p = 0;
  while (p < end) {
    if (end - p < 2)
      break;
    const uint8_t type = data[p];
    const unsigned int formatted_length = data[p + 1];
    if (end - p < formatted_length)
      break;

    StringRefs refs;
    read_fields(type, Formatted(data + p, formatted_length), info, &refs);

    // The string set: NUL-ended strings, closed by one more NUL.
    size_t s = p + formatted_length;
    size_t next = end;
    if (s < end && data[s] == 0) {
      next = s + 2;
    } else {
      uint32_t index = 0;
      while (s < end) {
        const void* nul = std::memchr(data + s, 0, end - s);
        const size_t text_length =
            nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) -
                                      (data + s))
                : end - s;
        refs.assign(index++, data + s, text_length);
        s += text_length;
        if (s >= end)
          break;  // No NUL before the end of the table.
        const size_t t = s + 1;
        if (t < end && data[t] == 0) {
          next = t + 1;
          break;
        }
        s = t;
      }
    }
    if (next >= end)
      break;
    p = next;
  }
  return info;
}

SMBIOSInfo* fetch_smbios() {
  static SMBIOSInfo* smbios = nullptr;
  if (smbios != nullptr)
    return smbios;
  unsigned char* data = nullptr;
  unsigned int length = 0;
  if (fetch_raw_smbios(&data, &length)) {
    smbios = parse_smbios(data, length);
    delete[] data;
  }
  return smbios;
}

void print_raw_smbios(std::ostream& out) {
  unsigned char* data = nullptr;
  unsigned int length = 0;
  if (!fetch_raw_smbios(&data, &length))
    return;
  // One line: offset, blank, hex column, blank, character column, line feed.
  char line[2 * sizeof(length) + 1 + kDumpHexColumnWidth + 1 +
            kDumpBytesPerRow + 1];
  const char fill = out.fill();
  const char line_feed = out.widen('\n');
  for (unsigned int offset = 0; offset < length; offset += kDumpBytesPerRow) {
    const unsigned int row = std::min(kDumpBytesPerRow, length - offset);
    const std::string offset_text = hex_offset(offset);
    size_t n = offset_text.copy(line, offset_text.size());
    line[n++] = ' ';
    char* hex = line + n;
    char* text = hex + kDumpHexColumnWidth + 1;
    std::memset(hex, fill, kDumpHexColumnWidth);
    for (unsigned int i = 0; i < row; ++i) {
      const unsigned char c = data[offset + i];
      hex[3 * i] = kHexDigits[c >> 4];
      hex[3 * i + 1] = kHexDigits[c & 0x0F];
      hex[3 * i + 2] = ' ';
      text[i] = is_alnum(c) ? static_cast<char>(c) : '.';
    }
    hex[kDumpHexColumnWidth] = ' ';
    text[row] = line_feed;
    out.write(line, text + row + 1 - line);
    out.flush();
  }
  out << line_feed;
  out.flush();
  delete[] data;
}
