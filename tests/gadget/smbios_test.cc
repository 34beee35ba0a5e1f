#include "base/gadget/smbios.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mach.h"
#include "platform/registry.h"
#include "support/fake_registry.h"

namespace {

using testing_support::FakeRegistry;
using testing_support::SmbiosBuilder;

// Parses a copy of `table` in a heap block of exactly its size, so that the
// address sanitizer sees any read past the end.
std::unique_ptr<SMBIOSInfo> parse(const std::string& table) {
  auto copy = std::make_unique<unsigned char[]>(table.size());
  if (!table.empty())
    std::memcpy(copy.get(), table.data(), table.size());
  return std::unique_ptr<SMBIOSInfo>(
      parse_smbios(copy.get(), static_cast<unsigned int>(table.size())));
}

std::vector<uint8_t> zeros(size_t count) {
  return std::vector<uint8_t>(count, 0);
}

// The fields after the header of a BIOS structure of `length` bytes, with
// vendor 1, version 2, release date 3 and release numbers 5.6.
std::vector<uint8_t> bios_fields(size_t length) {
  std::vector<uint8_t> fields = zeros(length - 4);
  const uint8_t pattern[] = {1, 2, 0, 0,
                             3};  // 0x04 vendor, 0x05 version, 0x08 date
  for (size_t i = 0; i < sizeof(pattern) && i < fields.size(); ++i)
    fields[i] = pattern[i];
  if (length > 0x14)
    fields[0x14 - 4] = 5;  // major release
  if (length > 0x15)
    fields[0x15 - 4] = 6;  // minor release
  return fields;
}

TEST(SmbiosParseTest, EmptyTableGivesEmptyRecord) {
  auto info = parse("");
  EXPECT_EQ("", info->bios_vendor);
  EXPECT_EQ(0, info->chassis_type);
  EXPECT_TRUE(info->memory_devices.empty());
  std::unique_ptr<SMBIOSInfo> null_data(parse_smbios(nullptr, 0));
  EXPECT_TRUE(null_data->memory_devices.empty());
}

TEST(SmbiosParseTest, BiosReleaseNumbersNeedTheirBytes) {
  struct Case {
    size_t length;
    bool has_date;
    int major;
    int minor;
  };
  const Case kCases[] = {
      {8, false, 0, 0}, {9, true, 0, 0},  {18, true, 0, 0}, {20, true, 0, 0},
      {21, true, 5, 0}, {22, true, 5, 6}, {24, true, 5, 6},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << " length " << c.length);
    auto info = parse(
        SmbiosBuilder()
            .add(0, bios_fields(c.length), {"Vendor", "1.2", "01/02/2023"})
            .bytes());
    EXPECT_EQ("Vendor", info->bios_vendor);
    EXPECT_EQ("1.2", info->bios_version);
    EXPECT_EQ(c.has_date ? "01/02/2023" : "", info->bios_release_date);
    EXPECT_EQ(c.major, info->bios_major_release);
    EXPECT_EQ(c.minor, info->bios_minor_release);
  }
}

TEST(SmbiosParseTest, SystemBaseboardAndChassisStrings) {
  const std::string table =
      SmbiosBuilder()
          .add(1, {1, 2}, {"Maker", "Product"})
          .add(2, {1, 2, 3, 4}, {"Board Maker", "Board", "1.0", "SN123"})
          .add(3, {1, 0x83}, {"Case Maker"})
          // Chassis type byte 0x83: lock flag (bit 7) set, type 3 (desktop).
          .bytes();
  auto info = parse(table);
  EXPECT_EQ("Maker", info->system_manufacturer);
  EXPECT_EQ("Product", info->system_product_name);
  EXPECT_EQ("Board Maker", info->baseboard_manufacturer);
  EXPECT_EQ("Board", info->baseboard_product);
  EXPECT_EQ("1.0", info->baseboard_version);
  EXPECT_EQ("SN123", info->baseboard_serial_number);
  EXPECT_EQ("Case Maker", info->chassis_manufacturer);
  EXPECT_EQ(3, info->chassis_type);
}

TEST(SmbiosParseTest, ShortChassisHasTypeZero) {
  // Length 5: the manufacturer string number is there, the type byte is not.
  auto info = parse(SmbiosBuilder().add(3, {1}, {"Case Maker"}).bytes());
  EXPECT_EQ("Case Maker", info->chassis_manufacturer);
  EXPECT_EQ(0, info->chassis_type);
  // A later short chassis rewrites the type of an earlier full one.
  info = parse(SmbiosBuilder().add(3, {0, 0x0A}).add(3, {0}).bytes());
  EXPECT_EQ(0, info->chassis_type);
}

TEST(SmbiosParseTest, StringNumberZeroOrPastTheSetLeavesTheField) {
  // Manufacturer names no string (0), product names string 3 of 2.
  auto info = parse(SmbiosBuilder().add(1, {0, 3}, {"One", "Two"}).bytes());
  EXPECT_EQ("", info->system_manufacturer);
  EXPECT_EQ("", info->system_product_name);

  // An earlier structure's value stays when the later one's number misses.
  info = parse(SmbiosBuilder()
                   .add(1, {1, 2}, {"Maker", "Product"})
                   .add(1, {0, 9}, {"Other"})
                   .bytes());
  EXPECT_EQ("Maker", info->system_manufacturer);
  EXPECT_EQ("Product", info->system_product_name);

  // A later structure replaces the strings it supplies.
  info = parse(SmbiosBuilder()
                   .add(1, {1, 2}, {"Maker", "Product"})
                   .add(1, {1, 0}, {"New"})
                   .bytes());
  EXPECT_EQ("New", info->system_manufacturer);
  EXPECT_EQ("Product", info->system_product_name);
}

TEST(SmbiosParseTest, TwoFieldsNamingOneStringFillOnlyTheLater) {
  // Manufacturer (0x04) and product (0x05) both name string 1.
  auto info = parse(SmbiosBuilder().add(2, {1, 1}, {"Only"}).bytes());
  EXPECT_EQ("", info->baseboard_manufacturer);
  EXPECT_EQ("Only", info->baseboard_product);
}

TEST(SmbiosParseTest, NonPrintableBytesBecomeQuestionMarks) {
  auto info = parse(
      SmbiosBuilder().add(1, {1}, {std::string("a\x09z\xE9!\x7F")}).bytes());
  EXPECT_EQ("a?z?!?", info->system_manufacturer);
}

TEST(SmbiosParseTest, MemoryDevices) {
  // A full type-17 structure of 0x1C bytes.
  std::vector<uint8_t> full = zeros(0x1C - 4);
  auto set = [&](size_t offset, uint8_t value) { full[offset - 4] = value; };
  set(0x0C, 0x00);  // size 0x4000 MB
  set(0x0D, 0x40);
  set(0x0E, 0x09);  // form factor: DIMM
  set(0x10, 1);     // device locator
  set(0x11, 2);     // bank locator
  set(0x12, 0x1A);  // DDR4
  set(0x13, 0x80);  // type detail 0x0080
  set(0x15, 0x6B);  // speed 2667 (0x0A6B)
  set(0x16, 0x0A);
  set(0x17, 3);  // manufacturer

  // The same cut to 21 bytes: no speed and no manufacturer.
  std::vector<uint8_t> cut(full.begin(), full.begin() + (21 - 4));

  auto info = parse(SmbiosBuilder()
                        .add(17, full, {"DIMM 0", "BANK 0", "Micron"})
                        .add(17, cut, {"DIMM 1", "BANK 1", "Ignored"})
                        .add(17, {})  // length 4: still a record
                        .bytes());
  ASSERT_EQ(3u, info->memory_devices.size());
  const MemoryDeviceStructure& a = *info->memory_devices[0];
  EXPECT_EQ(0x4000, a.size);
  EXPECT_EQ(0x09, a.form_factor);
  EXPECT_EQ("DIMM 0", a.device_locator);
  EXPECT_EQ("BANK 0", a.bank_locator);
  EXPECT_EQ(0x1A, a.memory_type);
  EXPECT_EQ(0x0080, a.type_detail);
  EXPECT_EQ(2667, a.speed);
  EXPECT_EQ("Micron", a.manufacturer);

  const MemoryDeviceStructure& b = *info->memory_devices[1];
  EXPECT_EQ(0x4000, b.size);
  EXPECT_EQ(0x09, b.form_factor);
  EXPECT_EQ("DIMM 1", b.device_locator);
  EXPECT_EQ("BANK 1", b.bank_locator);
  EXPECT_EQ(0x1A, b.memory_type);
  EXPECT_EQ(0x0080, b.type_detail);
  EXPECT_EQ(0, b.speed);
  EXPECT_EQ("", b.manufacturer);

  const MemoryDeviceStructure& c = *info->memory_devices[2];
  EXPECT_EQ(0, c.size);
  EXPECT_EQ(0, c.form_factor);
  EXPECT_EQ("", c.device_locator);
  EXPECT_EQ(0, c.memory_type);
  EXPECT_EQ(0, c.speed);
}

TEST(SmbiosParseTest, WalkGoesOnAfterEndOfTableAndStringlessStructures) {
  auto info =
      parse(SmbiosBuilder()
                .add(4, zeros(20))  // no strings: two NULs, then the next
                .add(127, {})       // end-of-table marker
                .add(1, {1}, {"After End"})
                .bytes());
  EXPECT_EQ("After End", info->system_manufacturer);
}

TEST(SmbiosParseTest, FieldBeyondTheFormattedLengthIsNotRead) {
  // Length 5: only the manufacturer number. The byte at 0x05, where the
  // product number would be, is already the 'M' of the first string.
  auto info = parse(SmbiosBuilder().add(1, {1}, {"Maker", "Product"}).bytes());
  EXPECT_EQ("Maker", info->system_manufacturer);
  EXPECT_EQ("", info->system_product_name);
}

TEST(SmbiosParseTest, StructureUnderFourBytes) {
  // Type 1 with length 2: no fields, its string set starts right after the
  // two header bytes; the walk goes on to the next structure.
  const std::string table = SmbiosBuilder()
                                .raw({1, 2, 'X', 0, 0})
                                //       ^ length 2
                                .add(2, {1}, {"Board Maker"})
                                .bytes();
  auto info = parse(table);
  EXPECT_EQ("", info->system_manufacturer);
  EXPECT_EQ("Board Maker", info->baseboard_manufacturer);

  // Lengths 0 and 1 put the string set over the header itself; still safe.
  for (uint8_t length : {0, 1, 3}) {
    SCOPED_TRACE(static_cast<int>(length));
    const std::string odd =
        SmbiosBuilder().raw({1, length, 0, 0, 0, 0}).add(3, {1}, {"C"}).bytes();
    parse(odd);
  }
}

TEST(SmbiosParseTest, StringSetCutAtTheEndOfTheTable) {
  // The last string's NUL is the table's last byte: the closing NUL is missing.
  std::string table =
      SmbiosBuilder().add(1, {1, 2}, {"Maker", "Product"}).bytes();
  table.pop_back();
  auto info = parse(table);
  EXPECT_EQ("Maker", info->system_manufacturer);
  EXPECT_EQ("Product", info->system_product_name);

  // The last string has no NUL at all: it ends at the table's end.
  table.pop_back();
  table.pop_back();
  info = parse(table);
  EXPECT_EQ("Produc", info->system_product_name);

  // Formatted area ending exactly at the table's end: no strings at all.
  info = parse(std::string("\x01\x06\x00\x00\x01\x02", 6));
  EXPECT_EQ("", info->system_manufacturer);

  // One NUL after a stringless formatted area, then the end.
  info = parse(std::string("\x03\x06\x00\x00\x00\x05\x00", 7));
  EXPECT_EQ(5, info->chassis_type);
}

TEST(SmbiosParseTest, TruncatedStructureIsNotRead) {
  const std::string good = SmbiosBuilder().add(1, {1}, {"Maker"}).bytes();
  // A lone type byte: the header runs past the end.
  auto info = parse(good + std::string(1, '\0'));
  EXPECT_EQ("Maker", info->system_manufacturer);
  // A BIOS structure that claims 0x18 bytes but has only 8.
  info = parse(good + std::string("\x00\x18\x00\x00\x01\x02\x00\x00", 8));
  EXPECT_EQ("Maker", info->system_manufacturer);
  EXPECT_EQ("", info->bios_vendor);
  EXPECT_EQ(0, info->bios_major_release);
  // A memory device cut inside its formatted area adds no record.
  info = parse(std::string("\x11\x1C\x00\x00\x00\x00", 6));
  EXPECT_TRUE(info->memory_devices.empty());
}

TEST(SmbiosParseTest, AnyBytesAreSafe) {
  // Every prefix of pseudo-random tables, each in an exactly sized block.
  uint32_t state = 12345;
  for (int round = 0; round < 64; ++round) {
    std::string table(96, '\0');
    for (char& c : table) {
      state = state * 1103515245u + 12345u;
      uint8_t byte = static_cast<uint8_t>(state >> 16);
      // Favour the bytes that steer the walk.
      if ((state >> 8) % 4 == 0)
        byte = 0;
      if ((state >> 10) % 8 == 0)
        byte = static_cast<uint8_t>((state >> 12) % 32);
      c = static_cast<char>(byte);
    }
    for (size_t length = 0; length <= table.size(); length += 7)
      parse(table.substr(0, length));
  }
}

class SmbiosFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    open_objects_ = platform::registry_open_objects();
    live_values_ = platform::cf_live_values();
  }
  void TearDown() override {
    EXPECT_EQ(open_objects_, platform::registry_open_objects())
        << "registry handles leaked";
    EXPECT_EQ(live_values_, platform::cf_live_values()) << "values leaked";
  }

  // Send rights to the main port now held.
  static int main_port_rights() {
    platform::mach_port_t port = 0;
    if (platform::IOMasterPort(platform::MACH_PORT_NULL, &port) !=
        platform::KERN_SUCCESS)
      return -1;
    const int rights = platform::mach_port_send_rights(port) - 1;
    platform::mach_port_deallocate(platform::mach_task_self(), port);
    return rights;
  }

  int open_objects_ = 0;
  long live_values_ = 0;
};

TEST_F(SmbiosFetchTest, RawTableFromTheFirmwareService) {
  const int rights = main_port_rights();
  const std::string table = SmbiosBuilder().add(1, {1}, {"Maker"}).bytes();
  {
    FakeRegistry registry;
    // A service without the property and one whose properties fail are
    // passed over.
    registry.registry().add("AppleSMBIOS");
    registry.node(registry.add_smbios("other")).properties_error =
        platform::kIOReturnError;
    registry.add_smbios(table);
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_TRUE(fetch_raw_smbios(&data, &length));
    EXPECT_EQ(table, std::string(reinterpret_cast<char*>(data), length));
    delete[] data;
  }
  EXPECT_EQ(rights, main_port_rights());
}

TEST_F(SmbiosFetchTest, NoTableHandsOutNothing) {
  const int rights = main_port_rights();
  struct Case {
    const char* name;
    bool service;
    platform::kern_return_t master_port_error;
    platform::kern_return_t matching_error;
    bool matching_null;
  };
  const Case kCases[] = {
      {"no service", false, 0, 0, false},
      {"service without table", true, 0, 0, false},
      {"main port fails", true, platform::kIOReturnError, 0, false},
      {"matching fails", true, 0, platform::kIOReturnNoMemory, false},
      {"no matching dictionary", true, 0, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeRegistry registry;
    if (c.service)
      registry.registry().add("AppleSMBIOS");
    registry.registry().master_port_error = c.master_port_error;
    registry.registry().matching_services_error = c.matching_error;
    registry.registry().matching_fails = c.matching_null;
    unsigned char* data = reinterpret_cast<unsigned char*>(this);
    unsigned int length = 77;
    EXPECT_FALSE(fetch_raw_smbios(&data, &length));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(this), data);
    EXPECT_EQ(77u, length);
    std::ostringstream dump;
    print_raw_smbios(dump);
    EXPECT_EQ("", dump.str());
  }
  EXPECT_EQ(rights, main_port_rights());
}

TEST_F(SmbiosFetchTest, HostRegistryServesTheFirmwareTable) {
  const std::string table =
      SmbiosBuilder().add(0, bios_fields(24), {"V", "1", "D"}).bytes();
  {
    platform::ScopedSmbiosTable host_table(table);
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_TRUE(fetch_raw_smbios(&data, &length));
    EXPECT_EQ(table, std::string(reinterpret_cast<char*>(data), length));
    delete[] data;
  }
  platform::ScopedSmbiosTable no_table(std::nullopt);
  unsigned char* data = nullptr;
  unsigned int length = 0;
  EXPECT_FALSE(fetch_raw_smbios(&data, &length));
}

std::string dump_of(const std::string& table, char fill = ' ') {
  FakeRegistry registry;
  registry.add_smbios(table);
  std::ostringstream out;
  out.fill(fill);
  print_raw_smbios(out);
  return out.str();
}

TEST_F(SmbiosFetchTest, DumpRows) {
  std::string table(
      "\x00\x18\x00\x00\x01\x02\x00\xe8\x03\x1f\x80\x98\x0b\x00\x00\x00", 16);
  table += "AB1_";
  EXPECT_EQ(
      "0000 00 18 00 00 01 02 00 e8 03 1f 80 98 0b 00 00 00  ................\n"
      "0010 41 42 31 5f " +
          std::string(36, ' ') +
          " AB1.\n"
          "\n",
      dump_of(table));
  // The hex column is padded with the stream's fill character.
  EXPECT_EQ("0000 7a " + std::string(45, '*') + " z\n\n", dump_of("z", '*'));
}

TEST_F(SmbiosFetchTest, DumpOfEmptyTableIsOneEmptyLine) {
  EXPECT_EQ("\n", dump_of(""));
}

TEST_F(SmbiosFetchTest, DumpOffsetsGrowPastFourDigits) {
  const std::string dump = dump_of(std::string(0x10001, 'a'));
  EXPECT_NE(std::string::npos, dump.find("\nfff0 61 61 "));
  EXPECT_NE(std::string::npos,
            dump.find("\n10000 61" + std::string(47, ' ') + "a\n\n"));
}

// fetch_smbios keeps its first success for the process, so each scenario
// runs in a child process of its own.
void expect_in_child(void (*body)()) {
  EXPECT_EXIT(
      {
        // Failure messages go to the captured stream, so they are shown.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SmbiosCacheTest, NullUntilATableIsReadThenFixed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  expect_in_child([] {
    SMBIOSInfo* first = nullptr;
    {
      FakeRegistry empty;
      EXPECT_EQ(nullptr, fetch_smbios());
      EXPECT_EQ(nullptr, fetch_smbios());
    }
    {
      FakeRegistry registry;
      registry.add_smbios(SmbiosBuilder().add(1, {1}, {"Maker"}).bytes());
      first = fetch_smbios();
      ASSERT_NE(nullptr, first);
      EXPECT_EQ("Maker", first->system_manufacturer);
      EXPECT_EQ(first, fetch_smbios());
    }
    FakeRegistry other;
    other.add_smbios(SmbiosBuilder().add(1, {1}, {"Other"}).bytes());
    EXPECT_EQ(first, fetch_smbios());
    EXPECT_EQ("Maker", fetch_smbios()->system_manufacturer);
  });
}

TEST(SmbiosCacheTest, EmptyTableIsASuccess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  expect_in_child([] {
    FakeRegistry registry;
    registry.add_smbios("");
    SMBIOSInfo* info = fetch_smbios();
    ASSERT_NE(nullptr, info);
    EXPECT_EQ("", info->bios_vendor);
  });
}

}  // namespace
