// Opens fuzzed bytes as "gadget/gadget.db" through the "archive" database
// file system and runs every device-database lookup on them. The bytes go
// into a fixed-size file slot of an archive packed once at start-up (the
// rest of the slot is zero); each input reloads the archive and reopens the
// connection. Failures must come out as exceptions or empty results.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/gadget/android_model.h"
#include "base/gadget/cpu_model.h"
#include "base/gadget/db.h"
#include "base/gadget/ios_model.h"
#include "base/gadget/mac_model.h"
#include "base/gadget/testing.h"
#include "base/logging.h"
#include "base/path_service.h"

namespace {

constexpr char kName[] = "gadget_fuzz.qarx";
// The database file's size inside the archive.
constexpr size_t kSlotSize = 64 * 1024;

struct Slot {
  std::string dir;      // the temporary directory holding the archive
  std::string archive;  // path of the packed archive
  off_t offset = 0;     // where gadget/gadget.db's bytes start in it
};

const Slot& slot();

void remove_slot_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(slot().dir, ignored);
}

// A filler that cannot occur by chance elsewhere in the archive.
std::string marker() {
  std::string bytes(kSlotSize, '\0');
  for (size_t n = 0; n < kSlotSize; ++n)
    bytes[n] = static_cast<char>("GADGETDBFUZZSLOT"[n % 16] ^ (n >> 4));
  return bytes;
}

const Slot& slot() {
  static const Slot slot = [] {
    Slot s;
    std::string dir =
        (std::filesystem::temp_directory_path() / "gadget_db_fuzzer_XXXXXX")
            .string();
    if (!mkdtemp(dir.data()))
      abort();
    s.dir = dir;
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/self/exe");
    const std::string packer =
        (exe.parent_path().parent_path() / "tools" / "qarx_pack").string();
    const std::string filler = dir + "/filler";
    std::ofstream(filler, std::ios::binary) << marker();
    std::filesystem::create_directory(dir + "/tree");
    s.archive = dir + "/" + kName;
    const std::string command = "'" + packer + "' -o '" + s.archive + "' '" +
                                dir + "/tree' 'gadget/gadget.db=" + filler +
                                "' >/dev/null";
    if (system(command.c_str()) != 0)
      abort();
    std::ifstream in(s.archive, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    const size_t at = bytes.find(marker());
    if (at == std::string::npos)
      abort();
    s.offset = static_cast<off_t>(at);
    PathService::override(kPathExecutableDirectory, FilePath(dir));
    // Failed lookups log two lines each; keep the output readable.
    logging::SetMinLogLevel(logging::kLogFatal + 1);
    return s;
  }();
  return slot;
}

void write_slot(const uint8_t* data, size_t size) {
  std::string bytes(kSlotSize, '\0');
  std::memcpy(bytes.data(), data, std::min(size, kSlotSize));
  const int fd = open(slot().archive.c_str(), O_WRONLY);
  if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), slot().offset) !=
                    static_cast<ssize_t>(bytes.size()))
    abort();
  close(fd);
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
  // Registered after the slot exists, so it runs before the slot goes.
  static const int cleanup = (slot(), std::atexit(remove_slot_dir));
  (void)cleanup;
  write_slot(data, size);
  AssetManager::instance().clear();
  AssetManager::instance().load_archive(kName);
  gadget::reset_database_for_testing();

  using gadget::AndroidModel;
  using gadget::CPUModel;
  using gadget::iOSModel;
  using gadget::MacModel;
  const std::string brand = "Intel(R) Xeon(R) Processor";
  attempt([&] { return CPUModel::lookup(brand); });
  attempt([] { return CPUModel::lookup(1); });
  attempt(
      [&] { return MacModel::lookup(std::string("MacBookPro15,1"), brand); });
  attempt([] { return MacModel::lookup(std::string("MacBookPro15,1")); });
  attempt([] { return MacModel::lookup(1); });
  attempt([] { return iOSModel::lookup(std::string("iPhone13,2")); });
  attempt([] { return iOSModel::lookup(1); });
  attempt([] {
    return AndroidModel::lookup(std::string("Pixel 7"), std::string("panther"));
  });
  attempt([] { return AndroidModel::lookup(1); });
  return 0;
}
