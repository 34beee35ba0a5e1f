/*
 * Saves a PathService key's current override before replacing it; the destructor puts that
 * override back, or removes the key's override when there was none.
 */
#include "support/scoped_path_override.h"

#include "base/path_service.h"

namespace testing_support {

ScopedPathOverride::ScopedPathOverride(int key, const std::string& path)
    : key_(key), had_override_(false) {
  had_override_ = PathService::find_override(key, &previous_);
  PathService::override(key, FilePath(path));
}

ScopedPathOverride::~ScopedPathOverride() {
  if (had_override_) {
    PathService::override(key_, previous_);
  } else {
    PathService::remove_override(key_);
  }
}

}  // namespace testing_support
