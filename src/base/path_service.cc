#include "base/path_service.h"

#include <map>

namespace {

struct PathData {
  std::map<int, FilePath> overrides;
};

// Made on first use, so that lookups from other static initialisers find
// it ready; freed at exit.
PathData& path_data() {
  static PathData data;
  return data;
}

}  // namespace

FilePath PathService::get(int key) {
  const std::map<int, FilePath>& overrides = path_data().overrides;
  if (auto it = overrides.find(key); it != overrides.end()) {
    return it->second;
  }
  FilePath path;
  switch (key) {
    case kPathBundle:
    case kPathResources:
      if (path_provider(key, &path)) {
        return path;
      }
      return get(kPathExecutableDirectory);
    case kPathExecutableDirectory:
      if (path_provider(key, &path)) {
        return path;
      }
      return get(kPathExecutable).directory_name();
    default:
      path_provider(key, &path);
      return path;
  }
}

void PathService::override(int key, const FilePath& path) { path_data().overrides[key] = path; }

bool PathService::find_override(int key, FilePath* path) {
  const std::map<int, FilePath>& overrides = path_data().overrides;
  auto it = overrides.find(key);
  if (it == overrides.end()) {
    return false;
  }
  if (path != nullptr) {
    *path = it->second;
  }
  return true;
}

void PathService::remove_override(int key) { path_data().overrides.erase(key); }
