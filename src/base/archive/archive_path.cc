#include "base/archive/archive_path.h"

namespace base {

size_t stripped_path_length(const std::string& path, size_t length) {
  if (length < 2) {
    return length;
  }
  // A leading "//" of exactly two characters is a root of its own.
  if (length == 2 && path[0] == '/' && path[1] == '/') {
    return length;
  }
  while (length > 1 && path[length - 1] == '/') {
    --length;
  }
  return length;
}

size_t extension_separator_position(const std::string& name) {
  if (name == ArchivePath::kCurrentDirectory ||
      name == ArchivePath::kParentDirectory) {
    return std::string::npos;
  }
  return name.rfind(ArchivePath::kExtensionSeparator);
}

}  // namespace base

bool ArchivePath::is_separator(char c) {
  return c == kSeparators[0];
}

bool ArchivePath::is_absolute() const {
  return !path_.empty() && is_separator(path_[0]);
}

ArchivePath ArchivePath::directory_name() const {
  ArchivePath result = strip_trailing_separators();
  std::string& text = result.path_;
  const size_t last = text.rfind(kSeparators[0]);
  if (last == std::string::npos) {
    text.clear();
  } else if (last == 0) {
    text.resize(1);
  } else if (last == 1 && is_separator(text[0])) {
    text.resize(2);
  } else {
    text.resize(last);
  }
  result.strip_trailing_separators_internal();
  if (text.empty()) {
    text = kCurrentDirectory;
  }
  return result;
}

ArchivePath ArchivePath::base_name() const {
  ArchivePath result = strip_trailing_separators();
  std::string& text = result.path_;
  const size_t last = text.rfind(kSeparators[0]);
  if (last != std::string::npos && last != text.size() - 1) {
    text.erase(0, last + 1);
  }
  return result;
}

std::string ArchivePath::extension() const {
  const std::string base = base_name().path_;
  const size_t dot = base::extension_separator_position(base);
  if (dot == std::string::npos) {
    return std::string();
  }
  return base.substr(dot);
}

ArchivePath ArchivePath::strip_trailing_separators() const {
  ArchivePath result = *this;
  result.strip_trailing_separators_internal();
  return result;
}

void ArchivePath::strip_trailing_separators_internal() {
  path_.resize(base::stripped_path_length(path_, path_.size()));
}

ArchivePath ArchivePath::append(const std::string& component) const {
  ArchivePath result = strip_trailing_separators();
  std::string& text = result.path_;
  if (!component.empty() && !text.empty() && !is_separator(text.back())) {
    text += kSeparators[0];
  }
  text += component;
  return result;
}

ArchivePath ArchivePath::append(const ArchivePath& component) const {
  return append(component.path_);
}
