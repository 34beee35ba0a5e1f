#include "base/file_path.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <deque>

namespace {

// The position of the extension dot: none for "." and "..", else the last
// '.', or none when there is no '.'.
std::string::size_type extension_separator_position(const std::string& path) {
  if (path == FilePath::kCurrentDirectory || path == FilePath::kParentDirectory) {
    return std::string::npos;
  }
  return path.rfind(FilePath::kExtensionSeparator);
}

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
  FilePath result = strip_trailing_separators();
  std::string& text = result.path_;
  const std::string::size_type last = text.rfind(kSeparators[0]);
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

FilePath FilePath::base_name() const {
  FilePath result = strip_trailing_separators();
  std::string& text = result.path_;
  const std::string::size_type last = text.rfind(kSeparators[0]);
  if (last != std::string::npos && last != text.size() - 1) {
    text.erase(0, last + 1);
  }
  return result;
}

std::string FilePath::extension() const {
  const std::string base = base_name().path_;
  const std::string::size_type dot = extension_separator_position(base);
  if (dot == std::string::npos) {
    return std::string();
  }
  return base.substr(dot);
}

FilePath FilePath::remove_final_extension() const {
  if (extension().empty()) {
    return *this;
  }
  const std::string::size_type dot = extension_separator_position(path_);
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
  // "//" is a root of its own and stays; longer runs go down to "/".
  if (path_.size() == 2 && is_separator(path_[0]) && is_separator(path_[1])) {
    return;
  }
  while (path_.size() > 1 && is_separator(path_.back())) {
    path_.pop_back();
  }
}

FilePath FilePath::append_native(const std::string& component) const {
  FilePath result = strip_trailing_separators();
  if (!component.empty() && !result.path_.empty() && !is_separator(result.path_.back())) {
    result.path_ += kSeparators[0];
  }
  result.path_ += component;
  return result;
}

FilePath FilePath::append(const FilePath& component) const { return append_native(component.path_); }
