// The build's sample archive, loaded once into the asset manager.
#ifndef BENCH_SAMPLE_ARCHIVE_H_
#define BENCH_SAMPLE_ARCHIVE_H_

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/path_service.h"

inline void load_sample_archive() {
  static const bool loaded = [] {
    PathService::override(kPathExecutableDirectory,
                          FilePath(VANTORELL_BUILD_DIR));
    AssetManager::instance().load_archive("vantorell.qarx");
    return true;
  }();
  (void)loaded;
}

#endif  // BENCH_SAMPLE_ARCHIVE_H_
