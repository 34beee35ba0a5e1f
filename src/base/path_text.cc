#include "base/path_text.h"

namespace base::path_text {

namespace {
constexpr char kSeparator = '/';
}  // namespace

size_t stripped_length(const std::string& path, size_t length) {
  if (length < 2) return length;
  // "//" of exactly two characters is a root of its own.
  if (length == 2 && path[0] == kSeparator && path[1] == kSeparator) return length;
  while (length > 1 && path[length - 1] == kSeparator) --length;
  return length;
}

void strip_trailing_separators(std::string& path) {
  path.resize(stripped_length(path, path.size()));
}

std::string directory_name(const std::string& path) {
  std::string text = path;
  strip_trailing_separators(text);
  const size_t last = text.rfind(kSeparator);
  if (last == std::string::npos) {
    text.clear();
  } else if (last == 0) {
    text.resize(1);
  } else if (last == 1 && text[0] == kSeparator) {
    text.resize(2);
  } else {
    text.resize(last);
  }
  strip_trailing_separators(text);
  if (text.empty()) text = ".";
  return text;
}

std::string base_name(const std::string& path) {
  std::string text = path;
  strip_trailing_separators(text);
  const size_t last = text.rfind(kSeparator);
  if (last != std::string::npos && last != text.size() - 1) text.erase(0, last + 1);
  return text;
}

size_t extension_separator_position(const std::string& name) {
  if (name == "." || name == "..") return std::string::npos;
  return name.rfind('.');
}

std::string extension(const std::string& path) {
  const std::string base = base_name(path);
  const size_t dot = extension_separator_position(base);
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

std::string append(const std::string& path, const std::string& component) {
  std::string text = path;
  strip_trailing_separators(text);
  if (!component.empty() && !text.empty() && text.back() != kSeparator) text += kSeparator;
  text += component;
  return text;
}

}  // namespace base::path_text
