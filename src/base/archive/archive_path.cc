#include "base/archive/archive_path.h"

#include "base/path_text.h"

bool ArchivePath::is_separator(char c) { return c == kSeparators[0]; }

bool ArchivePath::is_absolute() const { return !path_.empty() && is_separator(path_[0]); }

ArchivePath ArchivePath::directory_name() const {
  return ArchivePath(base::path_text::directory_name(path_));
}

ArchivePath ArchivePath::base_name() const {
  return ArchivePath(base::path_text::base_name(path_));
}

std::string ArchivePath::extension() const { return base::path_text::extension(path_); }

ArchivePath ArchivePath::strip_trailing_separators() const {
  ArchivePath result = *this;
  result.strip_trailing_separators_internal();
  return result;
}

void ArchivePath::strip_trailing_separators_internal() {
  base::path_text::strip_trailing_separators(path_);
}

ArchivePath ArchivePath::append(const std::string& component) const {
  return ArchivePath(base::path_text::append(path_, component));
}

ArchivePath ArchivePath::append(const ArchivePath& component) const {
  return append(component.path_);
}
