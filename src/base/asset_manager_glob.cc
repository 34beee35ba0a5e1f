// AssetManager::glob, kept in a file of its own for <regex>: GCC 12 inlines
// libstdc++'s regex compiler at -O2 under the address sanitizer and reports
// its std::function members as maybe used uninitialized (GCC bug 105616), a
// false report that -Werror would turn into a failed build. The pragma comes
// before every include so that it covers the standard headers too.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "base/asset_manager.h"

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

std::vector<std::shared_ptr<Asset>> AssetManager::glob(
    const std::string& pattern) {
  const std::regex expression(pattern);
  std::vector<std::shared_ptr<Asset>> assets;
  std::lock_guard<std::mutex> lock(mutex_);
  files_.for_each([&](std::string_view key, ArchiveFile* file) {
    if (std::regex_match(key.begin(), key.end(), expression)) {
      assets.push_back(std::make_shared<Asset>(file, std::string(key)));
    }
  });
  return assets;
}
