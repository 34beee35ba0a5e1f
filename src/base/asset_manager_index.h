// AssetKeyIndex: the asset manager's key index, a flat open-addressing hash
// table from key to archive file. Every file is entered under two keys,
// "/l10n/en.json" and "l10n/en.json", which share one copy of their bytes
// and one record; key bytes live in large blocks, so indexing costs no
// allocation per key or file. A key added again keeps its record and takes
// the new file, so the index holds one record per distinct key at most,
// however often a key comes. Keys are never removed one by one, only all at
// once by clear(). Keys are hashed under secrets drawn when the index is
// made (base::KeyedHash), so that an archive cannot choose paths that
// collide.
#ifndef BASE_ASSET_MANAGER_INDEX_H_
#define BASE_ASSET_MANAGER_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/keyed_hash.h"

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
  // From now on reserve() and commit() throw std::length_error, as they
  // would when memory runs out, rather than make room for more than `keys`
  // keys; the keys entered before stay. For tests of a failed commit.
  void set_max_keys(size_t keys) { max_keys_ = keys; }

  // The file under exactly `key`, or null.
  ArchiveFile* find(std::string_view key) const;
  // The number of distinct keys.
  size_t size() const { return size_; }
  // The number of records: one per added file whose keys were not all
  // present already.
  size_t record_count() const { return records_.size(); }
  // The key bytes held: one copy of each record's rooted key.
  size_t key_bytes() const { return key_bytes_; }
  // The slots that finding every key once passes over before it reaches
  // the key's own, in all: the work of the table beyond one slot per key.
  // Counted afresh at each call.
  size_t probe_length() const;
  // Calls `function(key, file)` once for every key, in table order.
  template <typename F>
  void for_each(F&& function) const {
    for (const Slot& slot : slots_) {
      if (slot.ref != 0) {
        function(key_of(slot.ref), file_of(slot.ref));
      }
    }
  }
  // Drops every key and releases the memory.
  void clear();

 private:
  // The bytes of one or two keys: rooted[0, length + 1) and
  // rooted[1, length + 1), and the file of each. A key's record never
  // changes once it is entered; assigning it again changes its file only.
  struct KeyRecord {
    const char* rooted;
    uint32_t length;
    // [0] for the rooted key, [1] for the relative one; unused for a key
    // that another record holds.
    ArchiveFile* files[2];
  };
  // A table slot: the high half of the key's hash, which also gives its
  // home slot, so that growing never hashes a key again; and which key it
  // holds as (record position * 2 + 1 for the relative key) + 1; ref 0 is
  // empty.
  struct Slot {
    uint32_t tag;
    uint32_t ref;
  };
  // A file waiting for commit(): its rooted key is pending_bytes_[offset,
  // offset + length + 1).
  struct Pending {
    uint32_t rooted_tag;
    uint32_t relative_tag;
    ArchiveFile* file;
    size_t offset;
    uint32_t length;
  };

  std::string_view key_of(uint32_t ref) const {
    const KeyRecord& record = records_[(ref - 1) >> 1];
    const uint32_t relative = (ref - 1) & 1;
    return std::string_view(record.rooted + relative,
                            record.length + 1 - relative);
  }
  ArchiveFile* file_of(uint32_t ref) const {
    return records_[(ref - 1) >> 1].files[(ref - 1) & 1];
  }
  ArchiveFile*& file_of(uint32_t ref) {
    return records_[(ref - 1) >> 1].files[(ref - 1) & 1];
  }
  // The slot after `position`, wrapping round at the end.
  uint64_t next(uint64_t position) const {
    return position + 1 == slots_.size() ? 0 : position + 1;
  }
  // `size` contiguous bytes in the key blocks; they never move.
  char* allocate(size_t size);
  // The hash of `key`. A key that starts with '/' hashes as the rest of it
  // with rooted_mask_ xored in, so that a file's two keys cost one hash.
  uint64_t hash_of(std::string_view key) const {
    return !key.empty() && key.front() == '/'
               ? hash_(key.substr(1)) ^ rooted_mask_
               : hash_(key);
  }
  static uint32_t tag_of(uint64_t hash) {
    return static_cast<uint32_t>(hash >> 32);
  }
  // The slot that holds `key`, or the empty slot where it would go.
  Slot& probe(uint32_t tag, std::string_view key);
  // A new record for the rooted key `rooted` and its tail; its files are
  // null.
  uint32_t add_record(std::string_view rooted);
  // Enters one pending file.
  void enter(const Pending& pending);

  base::KeyedHash hash_;
  // Secret, and with its top bit set, so that the two keys of a file have
  // homes in opposite halves of the table.
  const uint64_t rooted_mask_ = base::random_key().k0 | uint64_t{1} << 63;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_next_ = nullptr;
  size_t block_left_ = 0;
  size_t block_size_ = 0;  // of the last block
  size_t key_bytes_ = 0;
  std::vector<KeyRecord> records_;
  std::vector<Pending> pending_;
  // The rooted keys of the pending files, one after the other.
  std::string pending_bytes_;
  std::vector<Slot> slots_;
  size_t size_ = 0;
  size_t max_keys_ = SIZE_MAX;
};

#endif  // BASE_ASSET_MANAGER_INDEX_H_
