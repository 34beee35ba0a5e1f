// Opens fuzzed bytes as a resource archive served from memory, walks it,
// looks up a few paths and loads every file, directly and through the asset
// manager, whose keys it also matches against a pattern. Errors must come
// out as exceptions or an archive that is not good.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/archive/archive.h"
#include "base/archive/memory_archive_io.h"
#include "base/asset_manager.h"
#include "base/logging.h"

namespace {

constexpr char kName[] = "fuzz.qarx";
// Walks report at most this many files; a tree can name one file often.
constexpr size_t kMaxFiles = 4096;
// The walk here stops at the reader's own allowance of records, below its
// bound for an input of any size, so that an input whose shared
// directories multiply its paths stays quick. The asset manager, which
// walks with the full bound, only gets inputs that pass.
constexpr uint64_t kMaxWalkRecords = uint64_t{1} << 16;

// The input itself, served without a copy; every archive made over it is
// gone before the input ends.
std::unique_ptr<ArchiveIO> memory_io(const uint8_t* data, size_t size) {
  return std::make_unique<MemoryArchiveIO>(
      reinterpret_cast<const char*>(data), size);
}

// True when the walk ended within kMaxWalkRecords.
bool exercise_archive(const uint8_t* data, size_t size) {
  Archive archive(memory_io(data, size));
  if (!archive.good()) {
    return false;
  }
  std::vector<std::string> paths;
  std::vector<ArchiveFile*> files;
  bool walked = false;
  try {
    archive.walk(
        [&](Archive*, ArchiveFile* file, ArchivePath& path) {
          if (files.size() < kMaxFiles) {
            files.push_back(file);
            paths.push_back(path.path_);
          }
        },
        kMaxWalkRecords);
    walked = true;
  } catch (const std::runtime_error& error) {
    // Only a walk stopped by the bound here would take longer elsewhere.
    walked = std::string(error.what()).find("the walk takes more than") ==
             std::string::npos;
  }
  for (const char* path : {"/", "//", "///", "///a", "/a", "/a/b", "/./..",
                           "/l10n/en.json", "relative", ""}) {
    archive.find(ArchivePath(path));
  }
  for (const std::string& path : paths) {
    ArchiveExtent* extent = archive.find(ArchivePath("/" + path));
    if (extent != nullptr) {
      extent->is_file();
    }
  }
  for (ArchiveFile* file : files) {
    // A length beyond the input cannot load; skip the allocation.
    if (static_cast<size_t>(file->length()) > size) {
      continue;
    }
    std::vector<unsigned char> buffer(static_cast<size_t>(file->length()) + 1);
    try {
      file->load(buffer.data());
      if (file->length() > 0) {
        file->read(buffer.data(), 1, file->length() - 1);
      }
    } catch (const std::runtime_error&) {
    }
  }
  return walked;
}

void exercise_manager(const uint8_t* data, size_t size) {
  AssetManager& manager = AssetManager::instance();
  manager.clear();
  try {
    manager.load_archive(kName, memory_io(data, size));
  } catch (const std::runtime_error&) {
  }
  size_t looked_up = 0;
  for (const std::string& key : manager.archive_filenames()) {
    if (++looked_up > 64) {
      break;
    }
    try {
      manager.exists(AssetPath(key));
      manager.find(AssetPath(key));
    } catch (const std::runtime_error&) {
    }
  }
  // The match recurses per character of a key: no key may exhaust the
  // stack.
  try {
    manager.glob(".*\\.png");
  } catch (const std::runtime_error&) {
  }
  manager.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader's messages are expected here; keep the output readable.
  static const bool quiet =
      (logging::SetMinLogLevel(logging::kLogFatal + 1), true);
  (void)quiet;
  bool walked = false;
  try {
    walked = exercise_archive(data, size);
  } catch (const std::runtime_error&) {
  }
  if (walked) {
    exercise_manager(data, size);
  }
  return 0;
}
