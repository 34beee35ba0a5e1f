// Opens fuzzed bytes as "gadget/gadget.db" through the "archive" database
// file system and runs one device-database lookup on them, with similar()
// on what it finds. The first byte picks the lookup (modulo their number);
// the rest, zero-padded or cut to a fixed-size file, is the database, which
// goes into an archive served from memory. Each input reloads that archive
// and reopens the connection. Failures must come out as exceptions or empty
// results.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

#include "base/archive/memory_archive_io.h"
#include "base/asset_manager.h"
#include "base/gadget/android_model.h"
#include "base/gadget/cpu_model.h"
#include "base/gadget/db.h"
#include "base/gadget/ios_model.h"
#include "base/gadget/mac_model.h"
#include "base/logging.h"

namespace {

constexpr char kName[] = "gadget_fuzz.qarx";
// The database file's size inside the archive.
constexpr size_t kSlotSize = 64 * 1024;

void put32(std::string* bytes, size_t at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    (*bytes)[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  }
}

// An archive holding only "gadget/gadget.db" of kSlotSize bytes: the
// header, three extents (root, "gadget", the file), the two directories'
// records, then the file at kSlotOffset.
constexpr size_t kTableOffset = 12;
constexpr size_t kRootOffset = kTableOffset + 3 * 16;
constexpr size_t kGadgetOffset = kRootOffset + 3 * 64;
constexpr size_t kSlotOffset = kGadgetOffset + 3 * 64;

std::string make_archive() {
  std::string bytes(kSlotOffset + kSlotSize, '\0');
  put32(&bytes, 4, kTableOffset);
  put32(&bytes, 8, 3 * 16);
  const auto extent = [&](int index, int flags, size_t offset, size_t length) {
    const size_t at = kTableOffset + 16 * index;
    put32(&bytes, at, flags);
    put32(&bytes, at + 4, index);
    put32(&bytes, at + 8, static_cast<int32_t>(offset));
    put32(&bytes, at + 12, static_cast<int32_t>(length));
  };
  const auto record = [&](size_t at, int index, const std::string& name) {
    put32(&bytes, at, index);
    bytes.replace(at + 4, name.size(), name);
  };
  extent(0, 0, kRootOffset, 3 * 64);
  extent(1, 0, kGadgetOffset, 3 * 64);
  extent(2, 1, kSlotOffset, kSlotSize);
  record(kRootOffset, 0, ".");
  record(kRootOffset + 64, 0, "..");
  record(kRootOffset + 128, 1, "gadget");
  record(kGadgetOffset, 1, ".");
  record(kGadgetOffset + 64, 0, "..");
  record(kGadgetOffset + 128, 2, "gadget.db");
  return bytes;
}

template <typename Lookup>
void attempt(Lookup lookup) {
  try {
    if (auto model = lookup())
      model->similar();
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The archive, rewritten in place for each input and served without a
  // copy; the manager drops it before the input ends.
  static std::string archive = [] {
    // Failed lookups log two lines each; keep the output readable.
    logging::SetMinLogLevel(logging::kLogFatal + 1);
    // Before the engine starts: no memory accounting, which takes a lock
    // around every allocation.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return make_archive();
  }();
  if (size == 0) {
    return 0;
  }
  const uint8_t selector = data[0];
  ++data;
  --size;
  const size_t used = std::min(size, kSlotSize);
  std::memcpy(archive.data() + kSlotOffset, data, used);
  std::memset(archive.data() + kSlotOffset + used, 0, kSlotSize - used);
  AssetManager& manager = AssetManager::instance();
  manager.load_archive(
      kName, std::make_unique<MemoryArchiveIO>(archive.data(), archive.size()));

  using gadget::AndroidModel;
  using gadget::CPUModel;
  using gadget::iOSModel;
  using gadget::MacModel;
  static const std::string brand = "Intel(R) Xeon(R) Processor";
  switch (selector % 9) {
    case 0:
      attempt([] { return CPUModel::lookup(brand); });
      break;
    case 1:
      attempt([] { return CPUModel::lookup(1); });
      break;
    case 2:
      attempt(
          [] { return MacModel::lookup(std::string("MacBookPro15,1"), brand); });
      break;
    case 3:
      attempt([] { return MacModel::lookup(std::string("MacBookPro15,1")); });
      break;
    case 4:
      attempt([] { return MacModel::lookup(1); });
      break;
    case 5:
      attempt([] { return iOSModel::lookup(std::string("iPhone13,2")); });
      break;
    case 6:
      attempt([] { return iOSModel::lookup(1); });
      break;
    case 7:
      attempt([] {
        return AndroidModel::lookup(std::string("Pixel 7"),
                                    std::string("panther"));
      });
      break;
    case 8:
      attempt([] { return AndroidModel::lookup(1); });
      break;
  }
  // Everything this input made goes before it ends, so that libFuzzer's
  // count of allocations and frees balances and it never suspects a leak.
  gadget::reset_database_for_testing();
  manager.clear();
  return 0;
}
