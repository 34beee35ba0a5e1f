/*
 * Loads the sample archive from the build directory, once per process.
 */
#include "support/sample_archive.h"

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "support/build_paths.h"

namespace testing_support {

void load_sample_archive() {
  // A function-local static runs the lambda only once, even with concurrent callers.
  static const bool loaded = [] {
    PathService::override(kPathExecutableDirectory, FilePath(build_dir()));
    AssetManager::instance().load_archive("vantorell.qarx");
    return true;
  }();
  (void)loaded;
}

}  // namespace testing_support
