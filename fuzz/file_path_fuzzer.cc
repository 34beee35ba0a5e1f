// Fuzzes the textual FilePath operations over arbitrary bytes: the input up
// to the first NUL is the path, the rest a component to join. Each result is
// checked against the rules every path must keep (prefixes, suffixes, no
// stray separators), so a wrong cut aborts as well as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/file_path.h"

namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void require(bool condition) {
  if (!condition) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string::size_type nul = input.find('\0');
  const FilePath path(input.substr(0, nul));
  const std::string component = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  const std::string& text = path.path_;

  const std::string stripped = path.strip_trailing_separators().path_;
  require(starts_with(text, stripped));
  require(stripped.size() >= (text.empty() ? 0u : 1u));
  require(stripped.size() <= 1 || stripped == "//" || stripped.back() != '/');
  require(FilePath(stripped).strip_trailing_separators().path_ == stripped);

  const std::string directory = path.directory_name().path_;
  require(!directory.empty());
  require(directory == "." || starts_with(text, directory));

  const std::string base = path.base_name().path_;
  require(ends_with(stripped, base));
  require(base == "/" || base == "//" || base.find('/') == std::string::npos);

  const std::string extension = path.extension();
  require(extension.empty() || (extension[0] == '.' && ends_with(base, extension)));

  const std::string removed = path.remove_final_extension().path_;
  require(starts_with(text, removed));
  require(!extension.empty() || removed == text);

  const std::string joined = path.append_native(component).path_;
  require(ends_with(joined, component));
  require(starts_with(joined, stripped));
  require(path.append(FilePath(component)).path_ == joined);
  return 0;
}
