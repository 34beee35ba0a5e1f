// AssetManager: the process-wide index of every file in the loaded resource
// archives, looked up by lower-cased path, and Asset, one file's bytes
// copied whole into memory and shared by reference count.
#ifndef BASE_ASSET_MANAGER_H_
#define BASE_ASSET_MANAGER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/asset_manager_index.h"
#include "base/asset_path.h"
#include "base/image.h"

class Archive;
class ArchiveFile;
class ArchiveIO;

// One archive file read whole. Made only by the asset manager; callers read
// `data_` and `size_` directly. It never reads its archive again, so it
// stays valid after the archive is gone.
class Asset {
 public:
  // Reads all of `file` into a new buffer; the archive's read errors pass
  // through.
  Asset(ArchiveFile* file, const std::string& name);
  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;
  ~Asset();

  // The part of name_ after the last `separator`; all of name_ when there is
  // none: filename('/') of "l10n/en.json" is "en.json".
  std::string filename(char separator) const;
  // The whole contents, NUL bytes included.
  std::string string() const;

  // The file the bytes came from; used only while the asset is made.
  ArchiveFile* file_;
  // The key the asset was made under.
  std::string name_;
  // The file's bytes: size_ of them.
  std::unique_ptr<unsigned char[]> data_;
  uint32_t size_;
};

class AssetManager {
 public:
  // The process-wide manager, made on first use.
  static AssetManager& instance();

  AssetManager(const AssetManager&) = delete;
  AssetManager& operator=(const AssetManager&) = delete;

  // Opens the archive file `name` and indexes each of its files twice: as
  // "l10n/en.json" and as "/l10n/en.json". A name already loaded is not
  // read again; a later archive's file takes over a key already present.
  // Throws std::runtime_error when the archive cannot be opened or read;
  // when the walk fails part-way, the keys entered so far stay usable but
  // the name is not loaded. Not locked: load archives before other threads use
  // the manager.
  void load_archive(const std::string& name);
  // As above, for the archive that `io` serves, loaded under `name`; when
  // `name` is already loaded, `io` is dropped unread.
  void load_archive(const std::string& name, std::unique_ptr<ArchiveIO> io);

  // True when the lower-cased `path` is a key. Reads nothing.
  bool exists(const AssetPath& path);

  // A fresh copy of the file under the lower-cased `path`, named by that
  // key. Throws std::runtime_error when there is no such key.
  std::shared_ptr<Asset> find(const AssetPath& path);

  // The asset at `path` decoded by its extension: ".png" with PNGCodec,
  // ".jpeg" or ".jpg" with JPEGCodec. Throws std::runtime_error for a
  // missing asset or another extension; decoding errors are the codecs'.
  Image<unsigned char> find_image(const AssetPath& path,
                                  ImageFormat format,
                                  int alignment);

  // Every file whose key (case kept) matches `pattern`, an ECMAScript
  // regular expression, as a whole. Both keys of one file may match, giving
  // two assets. Throws std::regex_error for an invalid pattern.
  std::vector<std::shared_ptr<Asset>> glob(const std::string& pattern);

  // All keys, sorted bytewise. Rebuilt only when the number of keys changed.
  const std::vector<std::string>& archive_filenames();

  // Drops the index and every archive. Assets already made keep their
  // bytes.
  void clear();

  // The key index itself, for tests of its records and of a failed commit.
  AssetKeyIndex& index_for_testing() { return files_; }

  // The archive loaded under exactly `name`, or null.
  Archive* archive(const std::string& name);
  bool has_archive(const std::string& name);

 private:
  AssetManager();
  ~AssetManager();

  // Indexes the files of `archive` and keeps it under `name`.
  void index_archive(const std::string& name, std::unique_ptr<Archive> archive);

  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Archive>> archives_;
  // Two keys per file: "l10n/en.json" and "/l10n/en.json".
  AssetKeyIndex files_;
  std::vector<std::string> filenames_;
  // The archive being indexed, and those whose indexing failed part-way:
  // the keys entered before the failure stay in files_ and point into
  // them, so they live until clear().
  std::vector<std::unique_ptr<Archive>> partly_indexed_;
};

namespace base {

// Kept for the asset module's interface; both do nothing and return true.
bool load();
bool uncompress();

}  // namespace base

#endif  // BASE_ASSET_MANAGER_H_
