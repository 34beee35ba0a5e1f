#include "base/asset_path.h"

#include "base/path_text.h"

bool AssetPath::is_separator(char c) { return c == kSeparators[0]; }

bool AssetPath::is_absolute() const { return !path_.empty() && is_separator(path_[0]); }

AssetPath AssetPath::directory_name() const {
  return AssetPath(base::path_text::directory_name(path_));
}

AssetPath AssetPath::base_name() const { return AssetPath(base::path_text::base_name(path_)); }

std::string AssetPath::extension() const { return base::path_text::extension(path_); }

std::string AssetPath::stem() const {
  const std::string base = base::path_text::base_name(path_);
  const size_t dot = base::path_text::extension_separator_position(base);
  return dot == std::string::npos ? base : base.substr(0, dot);
}

AssetPath AssetPath::strip_trailing_separators() const {
  AssetPath result = *this;
  result.strip_trailing_separators_internal();
  return result;
}

void AssetPath::strip_trailing_separators_internal() {
  base::path_text::strip_trailing_separators(path_);
}

AssetPath AssetPath::append(const std::string& component) const {
  return AssetPath(base::path_text::append(path_, component));
}

AssetPath AssetPath::append(const AssetPath& component) const { return append(component.path_); }
