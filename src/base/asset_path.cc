#include "base/asset_path.h"

#include "base/archive/archive_path.h"

// The textual rules are ArchivePath's; both follow FilePath's.

bool AssetPath::is_separator(char c) {
  return ArchivePath::is_separator(c);
}

bool AssetPath::is_absolute() const {
  return ArchivePath(path_).is_absolute();
}

AssetPath AssetPath::directory_name() const {
  return AssetPath(ArchivePath(path_).directory_name().path_);
}

AssetPath AssetPath::base_name() const {
  return AssetPath(ArchivePath(path_).base_name().path_);
}

std::string AssetPath::extension() const {
  return ArchivePath(path_).extension();
}

std::string AssetPath::stem() const {
  const std::string base = base_name().path_;
  const size_t dot = base::extension_separator_position(base);
  if (dot == std::string::npos) {
    return base;
  }
  return base.substr(0, dot);
}

AssetPath AssetPath::strip_trailing_separators() const {
  AssetPath result = *this;
  result.strip_trailing_separators_internal();
  return result;
}

void AssetPath::strip_trailing_separators_internal() {
  path_.resize(base::stripped_path_length(path_, path_.size()));
}

AssetPath AssetPath::append(const std::string& component) const {
  return AssetPath(ArchivePath(path_).append(component).path_);
}

AssetPath AssetPath::append(const AssetPath& component) const {
  return append(component.path_);
}
