#include "base/file_path.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <deque>

#include "base/path_text.h"

namespace {

bool stat_succeeds(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool FilePath::is_separator(char c) { return c == kSeparators[0]; }

bool FilePath::is_absolute() const { return !path_.empty() && is_separator(path_[0]); }

bool FilePath::exists() const { return stat_succeeds(path_); }

bool FilePath::make() const {
  if (stat_succeeds(path_)) {
    return true;
  }
  // Root first: for /a/b the list is /, /a, /a/b; for a/b it is ., a, a/b.
  std::deque<FilePath> paths{*this};
  for (FilePath parent = directory_name(); parent.path_ != paths.front().path_;
       parent = parent.directory_name()) {
    paths.push_front(parent);
  }
  for (const FilePath& path : paths) {
    if (stat_succeeds(path.path_)) {
      continue;
    }
    if (mkdir(path.path_.c_str(), 0775) == -1) {
      // Another process may have made it since the stat: that is no failure.
      if (errno == EEXIST && is_directory(path.path_)) {
        continue;
      }
      return false;
    }
  }
  return true;
}

FilePath FilePath::directory_name() const {
  return FilePath(base::path_text::directory_name(path_));
}

FilePath FilePath::base_name() const { return FilePath(base::path_text::base_name(path_)); }

std::string FilePath::extension() const { return base::path_text::extension(path_); }

FilePath FilePath::remove_final_extension() const {
  if (extension().empty()) {
    return *this;
  }
  const std::string::size_type dot = base::path_text::extension_separator_position(path_);
  if (dot == std::string::npos) {
    return *this;
  }
  return FilePath(path_.substr(0, dot));
}

FilePath FilePath::strip_trailing_separators() const {
  FilePath result = *this;
  result.strip_trailing_separators_internal();
  return result;
}

void FilePath::strip_trailing_separators_internal() {
  base::path_text::strip_trailing_separators(path_);
}

FilePath FilePath::append_native(const std::string& component) const {
  return FilePath(base::path_text::append(path_, component));
}

FilePath FilePath::append(const FilePath& component) const { return append_native(component.path_); }
