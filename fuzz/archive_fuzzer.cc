// Opens fuzzed bytes as a resource archive, walks it, looks up a few paths
// and loads every file, directly and through the asset manager. Errors must
// come out as exceptions or an archive that is not good.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/archive/archive.h"
#include "base/asset_manager.h"
#include "base/logging.h"
#include "base/path_service.h"

namespace {

constexpr char kName[] = "fuzz.qarx";
// Walks report at most this many files; a tree can name one file often.
constexpr size_t kMaxFiles = 4096;

// A temporary directory that both archive locations point at, removed at
// exit. Kept on the heap so that it outlives static destruction.
std::string* g_archive_dir = nullptr;

void remove_archive_dir() {
  std::error_code error;
  std::filesystem::remove_all(*g_archive_dir, error);
}

const std::string& archive_dir() {
  if (g_archive_dir == nullptr) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "archive_fuzzer_XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) {
      abort();
    }
    g_archive_dir = new std::string(pattern);
    std::atexit(remove_archive_dir);
    PathService::override(kPathExecutableDirectory, FilePath(pattern));
    PathService::override(kPathResources, FilePath(pattern));
    // The reader's messages are expected here; keep the output readable.
    logging::SetMinLogLevel(logging::kLogFatal + 1);
  }
  return *g_archive_dir;
}

void exercise_archive(size_t size) {
  Archive archive(kName);
  if (!archive.good()) {
    return;
  }
  std::vector<std::string> paths;
  std::vector<ArchiveFile*> files;
  try {
    archive.walk([&](Archive*, ArchiveFile* file, ArchivePath& path) {
      if (files.size() < kMaxFiles) {
        files.push_back(file);
        paths.push_back(path.path_);
      }
    });
  } catch (const std::runtime_error&) {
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
}

void exercise_manager(size_t size) {
  AssetManager& manager = AssetManager::instance();
  manager.clear();
  try {
    manager.load_archive(kName);
  } catch (const std::runtime_error&) {
  }
  size_t looked_up = 0;
  for (const std::string& key : manager.archive_filenames()) {
    if (++looked_up > 64) {
      break;
    }
    try {
      // find() reads the whole file; keep to lengths the input can hold.
      Archive* archive = manager.archive(kName);
      ArchiveExtent* extent =
          archive != nullptr ? archive->find(ArchivePath("/" + key)) : nullptr;
      if (extent != nullptr && static_cast<size_t>(extent->length()) <= size) {
        manager.find(AssetPath(key));
      }
      manager.exists(AssetPath(key));
    } catch (const std::runtime_error&) {
    }
  }
  manager.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = archive_dir() + "/" + kName;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data),
              static_cast<std::streamsize>(size));
  }
  try {
    exercise_archive(size);
  } catch (const std::runtime_error&) {
  }
  exercise_manager(size);
  return 0;
}
