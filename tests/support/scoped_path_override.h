// ScopedPathOverride: points one PathService key at a directory for the
// life of the object, then restores the key's previous override (or its
// absence).
#ifndef SUPPORT_SCOPED_PATH_OVERRIDE_H_
#define SUPPORT_SCOPED_PATH_OVERRIDE_H_

#include <string>

#include "base/file_path.h"

namespace testing_support {

class ScopedPathOverride {
 public:
  ScopedPathOverride(int key, const std::string& path);
  ScopedPathOverride(const ScopedPathOverride&) = delete;
  ScopedPathOverride& operator=(const ScopedPathOverride&) = delete;
  ~ScopedPathOverride();

 private:
  int key_;
  bool had_override_;
  FilePath previous_;
};

}  // namespace testing_support

#endif  // SUPPORT_SCOPED_PATH_OVERRIDE_H_
