#include "base/asset_manager.h"

#include <algorithm>
#include <utility>

#include "base/archive/archive.h"
#include "base/error.h"
#include "base/string_util.h"

namespace {

constexpr char kSourceFile[] = "src/base/asset_manager";

}  // namespace

Asset::Asset(ArchiveFile* file, const std::string& name)
    : file_(file), name_(name), size_(static_cast<uint32_t>(file->length())) {
  data_.reset(new unsigned char[size_]);
  // An empty file has nothing to read, wherever its offset points.
  if (size_ == 0) {
    return;
  }
  file_->check_in_archive();
  file_->load(data_.get());
}

Asset::~Asset() = default;

std::string Asset::filename(char separator) const {
  const size_t last = name_.rfind(separator);
  if (last == std::string::npos) {
    return name_;
  }
  return name_.substr(last + 1);
}

std::string Asset::string() const {
  return std::string(reinterpret_cast<const char*>(data_.get()), size_);
}

AssetManager& AssetManager::instance() {
  static AssetManager manager;
  return manager;
}

AssetManager::AssetManager() = default;

AssetManager::~AssetManager() = default;

void AssetManager::load_archive(const std::string& name) {
  if (archives_.count(name) != 0) {
    return;
  }
  auto archive = std::make_unique<Archive>(name);
  if (!archive->good()) {
    base::throw_error(kSourceFile, 58, "Unable to open archive \"{}\"", name);
  }
  files_.reserve(files_.size() + 2 * archive->extent_count());
  try {
    archive->walk([this](Archive*, ArchiveFile* file, ArchivePath& path) {
      // "/" joined with the relative path, which never starts with '/'.
      std::string rooted;
      rooted.reserve(path.path_.size() + 1);
      rooted += ArchivePath::kSeparators[0];
      rooted += path.path_;
      files_.insert_or_assign(std::move(rooted), file);
      files_.insert_or_assign(path.path_, file);
    });
  } catch (...) {
    partly_indexed_.push_back(std::move(archive));
    throw;
  }
  archives_[name] = std::move(archive);
}

bool AssetManager::exists(const AssetPath& path) {
  const std::string key = downcase(path.path_);
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(key) != 0;
}

std::shared_ptr<Asset> AssetManager::find(const AssetPath& path) {
  const std::string key = downcase(path.path_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(key);
  if (it == files_.end()) {
    base::throw_error(kSourceFile, 112, "Unable to find asset \"{}\"", key);
  }
  return std::make_shared<Asset>(it->second, key);
}

const std::vector<std::string>& AssetManager::archive_filenames() {
  if (filenames_.size() == files_.size()) {
    return filenames_;
  }
  filenames_.clear();
  filenames_.reserve(files_.size());
  for (const auto& entry : files_) {
    filenames_.push_back(entry.first);
  }
  std::sort(filenames_.begin(), filenames_.end());
  return filenames_;
}

void AssetManager::clear() {
  files_.clear();
  archives_.clear();
  partly_indexed_.clear();
  // The cached key list goes too: a later index of the same size must not
  // be answered with the keys of the archives dropped here.
  filenames_.clear();
}

Archive* AssetManager::archive(const std::string& name) {
  auto it = archives_.find(name);
  return it == archives_.end() ? nullptr : it->second.get();
}

bool AssetManager::has_archive(const std::string& name) {
  return archives_.count(name) != 0;
}

namespace base {

bool load() {
  return true;
}

bool uncompress() {
  return true;
}

}  // namespace base
