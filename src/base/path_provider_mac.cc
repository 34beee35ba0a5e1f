// The path provider over the host's bundle, home, application-support,
// temporary-directory and executable-path answers (platform/paths.h). Every
// answer goes through realpath, so a path handed out is absolute, free of
// links, "." and ".." and trailing separators.
#include "base/path_service.h"

#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace {

// The longest resolved path handed out, NUL included (the system's
// PATH_MAX).
constexpr size_t kMaxPath = 1024;

std::optional<std::string> application_support_path() {
  const std::vector<std::string> paths = platform::application_support_directories();
  if (paths.empty()) {
    return std::nullopt;
  }
  const std::string& path = paths[0];
  if (!platform::file_exists(path)) {
    // A failure shows in realpath below.
    platform::create_directory(path, true);
  }
  return path;
}

std::optional<std::string> executable_path() {
  uint32_t size = 0;
  platform::executable_path(nullptr, &size);
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<char> buffer(size, '\0');
  if (platform::executable_path(buffer.data(), &size) != 0) {
    return std::nullopt;
  }
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

}  // namespace

bool path_provider(int key, FilePath* path) {
  std::optional<std::string> text;
  switch (key) {
    case kPathBundle:
      text = platform::main_bundle_path();
      break;
    case kPathHome:
      text = platform::home_directory();
      break;
    case kPathResources:
      text = platform::main_bundle_resource_path();
      break;
    case kPathApplicationSupport:
      text = application_support_path();
      break;
    case kPathTemporary:
      text = platform::temporary_directory();
      break;
    case kPathExecutable:
      text = executable_path();
      break;
    default:
      // kPathExecutableDirectory included: PathService derives it from
      // kPathExecutable.
      return false;
  }
  if (!text) {
    return false;
  }
  // realpath() may write up to the host's PATH_MAX, which can exceed
  // kMaxPath: let it allocate, then refuse what would not fit.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(text->c_str(), nullptr), &free);
  if (!resolved || strlen(resolved.get()) >= kMaxPath) {
    *path = FilePath();
    return false;
  }
  *path = FilePath(std::string(resolved.get()));
  return true;
}
