// A fresh temporary directory for one test, removed with its contents when
// the object goes away.
#ifndef SUPPORT_SCOPED_TEMP_DIR_H_
#define SUPPORT_SCOPED_TEMP_DIR_H_

#include <string>

namespace testing_support {

class ScopedTempDir {
 public:
  ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();

  // The directory; empty when it could not be made (a test failure is
  // recorded then).
  const std::string& path() const { return path_; }
  // `name` inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testing_support

#endif  // SUPPORT_SCOPED_TEMP_DIR_H_
