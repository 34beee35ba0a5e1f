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
  // An empty file has nothing to read, wherever its offset points. Any
  // other is checked against the archive's size before its buffer is made.
  if (size_ != 0) {
    file_->check_in_archive();
  }
  data_.reset(new unsigned char[size_]);
  if (size_ != 0) {
    file_->load(data_.get());
  }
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
  index_archive(name, std::make_unique<Archive>(name));
}

void AssetManager::load_archive(const std::string& name,
                                std::unique_ptr<ArchiveIO> io) {
  if (archives_.count(name) != 0) {
    return;
  }
  index_archive(name, std::make_unique<Archive>(std::move(io)));
}

void AssetManager::index_archive(const std::string& name,
                                 std::unique_ptr<Archive> archive) {
  if (!archive->good()) {
    base::throw_error(kSourceFile, 58, "Unable to open archive \"{}\"", name);
  }
  // The archive is owned before any key points into it, so that keys
  // entered before a failure, of the walk or of an allocation, stay valid.
  Archive* walked = archive.get();
  partly_indexed_.push_back(std::move(archive));
  // Two keys per file; shared directories may add more as they come.
  files_.reserve(files_.size() + 2 * walked->file_record_count());
  try {
    walked->walk([this](Archive*, ArchiveFile* file, ArchivePath& path) {
      files_.add_file(path.path_, file);
    });
  } catch (...) {
    files_.commit();
    throw;
  }
  files_.commit();
  // Once it is loaded under its name, it moves there; until then it stays
  // with the archives whose keys are in the index.
  std::unique_ptr<Archive>& loaded = archives_[name];
  loaded = std::move(partly_indexed_.back());
  partly_indexed_.pop_back();
}

bool AssetManager::exists(const AssetPath& path) {
  const std::string key = downcase(path.path_);
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.find(key) != nullptr;
}

std::shared_ptr<Asset> AssetManager::find(const AssetPath& path) {
  const std::string key = downcase(path.path_);
  std::lock_guard<std::mutex> lock(mutex_);
  ArchiveFile* file = files_.find(key);
  if (file == nullptr) {
    base::throw_error(kSourceFile, 112, "Unable to find asset \"{}\"",
                      escape_control_bytes(key));
  }
  return std::make_shared<Asset>(file, key);
}

const std::vector<std::string>& AssetManager::archive_filenames() {
  if (filenames_.size() == files_.size()) {
    return filenames_;
  }
  filenames_.clear();
  filenames_.reserve(files_.size());
  files_.for_each([this](std::string_view key, ArchiveFile*) {
    filenames_.emplace_back(key);
  });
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
