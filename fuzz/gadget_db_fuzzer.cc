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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/archive/memory_archive_io.h"
#include "base/asset_manager.h"
#include "base/gadget/android_model.h"
#include "base/gadget/cpu_model.h"
#include "base/gadget/db.h"
#include "base/gadget/ios_model.h"
#include "base/gadget/mac_model.h"
#include "base/gadget/testing.h"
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

// The engine's allocator here. Blocks up to kSmallLimit bytes come from
// per-size free lists over slabs that are never given back, so the engine's
// many small allocations skip the sanitizer's allocator and its quarantine
// (whose cold memory made each allocation a cache miss). Larger blocks, the
// database pages among them, which the archive file system writes into,
// still come from malloc and stay checked.
namespace engine_heap {

constexpr size_t kGranule = 16;
constexpr size_t kSmallLimit = 2048;
constexpr size_t kClasses = kSmallLimit / kGranule + 1;
constexpr size_t kSlabSize = 256 * 1024;
// Each block starts with a header holding its usable size.
constexpr size_t kHeader = 16;

struct Heap {
  void* free_lists[kClasses] = {};
  char* slab_next = nullptr;
  size_t slab_left = 0;
  std::vector<void*> slabs;  // kept reachable for the leak checker
};

Heap& heap() {
  static Heap* heap = new Heap;
  return *heap;
}

size_t class_of(size_t size) {
  return (size + kGranule - 1) / kGranule;
}

void* allocate(int requested) {
  if (requested <= 0) {
    return nullptr;
  }
  const auto size = static_cast<size_t>(requested);
  char* block;
  size_t usable;
  if (size > kSmallLimit) {
    usable = size;
    block = static_cast<char*>(malloc(kHeader + size));
    if (block == nullptr) {
      return nullptr;
    }
  } else {
    const size_t klass = class_of(size);
    usable = klass * kGranule;
    Heap& h = heap();
    if (h.free_lists[klass] != nullptr) {
      block = static_cast<char*>(h.free_lists[klass]) - kHeader;
      h.free_lists[klass] = *static_cast<void**>(h.free_lists[klass]);
    } else {
      if (h.slab_left < kHeader + usable) {
        h.slab_next = static_cast<char*>(malloc(kSlabSize));
        if (h.slab_next == nullptr) {
          return nullptr;
        }
        h.slabs.push_back(h.slab_next);
        h.slab_left = kSlabSize;
      }
      block = h.slab_next;
      h.slab_next += kHeader + usable;
      h.slab_left -= kHeader + usable;
    }
  }
  memcpy(block, &usable, sizeof(usable));
  return block + kHeader;
}

int size_of(void* pointer) {
  if (pointer == nullptr) {
    return 0;
  }
  size_t usable;
  memcpy(&usable, static_cast<char*>(pointer) - kHeader, sizeof(usable));
  return static_cast<int>(usable);
}

void release(void* pointer) {
  if (pointer == nullptr) {
    return;
  }
  const auto usable = static_cast<size_t>(size_of(pointer));
  if (usable > kSmallLimit) {
    free(static_cast<char*>(pointer) - kHeader);
    return;
  }
  void*& list = heap().free_lists[class_of(usable)];
  *static_cast<void**>(pointer) = list;
  list = pointer;
}

void* reallocate(void* pointer, int size) {
  void* grown = allocate(size);
  if (grown != nullptr && pointer != nullptr) {
    memcpy(grown, pointer, static_cast<size_t>(std::min(size, size_of(pointer))));
    release(pointer);
  }
  return grown;
}

int round_up(int size) {
  return size <= static_cast<int>(kSmallLimit)
             ? static_cast<int>(class_of(static_cast<size_t>(size)) * kGranule)
             : size;
}

int init(void*) {
  return SQLITE_OK;
}

void shutdown(void*) {}

const sqlite3_mem_methods kMethods = {allocate, release,   reallocate, size_of,
                                      round_up, init,      shutdown,   nullptr};

}  // namespace engine_heap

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
    // Before the engine starts: its own allocator (above), and no memory
    // accounting, which takes a lock around every allocation.
    sqlite3_config(SQLITE_CONFIG_MALLOC, &engine_heap::kMethods);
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
