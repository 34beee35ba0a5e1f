#include "support/scoped_temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

// Removes the directory `path` and all below it, each entry relative to its
// own directory's descriptor, climbing back through "..": a tree of any
// depth goes in time linear in its size, holding one descriptor. Links are
// removed, never followed, so ".." always leads back. False when something
// stays.
bool remove_tree(const std::string& path) {
  std::vector<std::string> entered;  // the names from `path` down to `fd`
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (fd >= 0) {
    // Removes what is not a directory, up to the first directory.
    std::string subdirectory;
    const int own = dup(fd);
    DIR* stream = own < 0 ? nullptr : fdopendir(own);
    if (!stream) {
      if (own >= 0) {
        close(own);
      }
      break;
    }
    bool failed = false;
    while (const dirent* entry = readdir(stream)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
          (entry->d_type != DT_DIR && unlinkat(fd, name, 0) == 0)) {
        continue;
      }
      failed = entry->d_type != DT_DIR && errno != EISDIR;
      if (!failed) {
        subdirectory = name;
      }
      break;
    }
    closedir(stream);
    if (failed) {
      break;
    }
    const int next =
        openat(fd, subdirectory.empty() ? ".." : subdirectory.c_str(),
               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
    if (!subdirectory.empty()) {
      entered.push_back(subdirectory);
    } else if (entered.empty()) {
      // `path` itself is empty.
      if (fd >= 0) {
        close(fd);
      }
      return rmdir(path.c_str()) == 0;
    } else if (fd >= 0) {
      // Back in the parent of the directory just emptied.
      if (unlinkat(fd, entered.back().c_str(), AT_REMOVEDIR) != 0) {
        break;
      }
      entered.pop_back();
    }
  }
  if (fd >= 0) {
    close(fd);
  }
  return false;
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vantorell_test_XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  } else {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
  }
}

ScopedTempDir::~ScopedTempDir() {
  if (path_.empty()) return;
  if (!remove_tree(path_)) {
    // What the walk could not remove (a directory without access, say).
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
}

}  // namespace testing_support
