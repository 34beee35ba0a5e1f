// AssetKeyIndex: the asset manager's key index, a flat open-addressing hash
// table from key to archive file. Every file is entered under two keys,
// "/l10n/en.json" and "l10n/en.json", which share one copy of their bytes
// and one record; key bytes live in large blocks, so indexing costs no
// allocation per key or file. Keys are never removed one by one, only all
// at once by clear().
#ifndef BASE_ASSET_MANAGER_INDEX_H_
#define BASE_ASSET_MANAGER_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class ArchiveFile;

class AssetKeyIndex {
 public:
  AssetKeyIndex();
  AssetKeyIndex(const AssetKeyIndex&) = delete;
  AssetKeyIndex& operator=(const AssetKeyIndex&) = delete;
  ~AssetKeyIndex();

  // Makes room for `keys` keys in all without growing the table again.
  void reserve(size_t keys);
  // Queues `file` under "/" + `relative`, then under `relative`; queued
  // keys are entered in batches, and all of them by commit().
  void add_file(std::string_view relative, ArchiveFile* file);
  // Enters the queued keys in the order they were queued. Each is an
  // assignment: a key already present takes the later file.
  void commit();

  // The file under exactly `key`, or null.
  ArchiveFile* find(std::string_view key) const;
  // The number of distinct keys.
  size_t size() const { return size_; }
  // Calls `function(key, file)` once for every key, in table order.
  template <typename F>
  void for_each(F&& function) const {
    for (const Slot& slot : slots_) {
      if (slot.ref != 0) {
        function(key_of(slot.ref), files_[(slot.ref - 1) >> 1].file);
      }
    }
  }
  // Drops every key and releases the memory.
  void clear();

 private:
  // One added file: its two keys are rooted[0, length + 1) and
  // rooted[1, length + 1).
  struct FileRecord {
    const char* rooted;
    ArchiveFile* file;
    uint32_t length;
  };
  // A table slot: the high half of the key's hash, and which key it holds
  // as (record position * 2 + 1 for the relative key) + 1; ref 0 is empty.
  struct Slot {
    uint32_t tag;
    uint32_t ref;
  };
  // A key waiting for commit().
  struct Pending {
    uint64_t hash;
    uint32_t ref;
  };

  std::string_view key_of(uint32_t ref) const {
    const FileRecord& record = files_[(ref - 1) >> 1];
    const uint32_t relative = (ref - 1) & 1;
    return std::string_view(record.rooted + relative,
                            record.length + 1 - relative);
  }
  // The slot after `position`, wrapping round at the end.
  uint64_t next(uint64_t position) const {
    return position + 1 == slots_.size() ? 0 : position + 1;
  }
  // `size` contiguous bytes in the key blocks; they never move.
  char* allocate(size_t size);
  void insert(uint64_t hash, uint32_t ref);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_next_ = nullptr;
  size_t block_left_ = 0;
  size_t block_size_ = 0;  // of the last block
  std::vector<FileRecord> files_;
  std::vector<Pending> pending_;
  std::vector<Slot> slots_;
  size_t size_ = 0;
};

#endif  // BASE_ASSET_MANAGER_INDEX_H_
