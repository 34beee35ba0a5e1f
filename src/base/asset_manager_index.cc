#include "base/asset_manager_index.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

// Key bytes are copied into blocks that start at kFirstBlockSize and double
// up to kMaxBlockSize (a longer key gets a block of its own size), so that a
// small archive touches little memory and a large one few blocks.
constexpr size_t kFirstBlockSize = size_t{4} << 10;
constexpr size_t kMaxBlockSize = size_t{1} << 20;
// The table is grown before it is more than 3/4 full.
constexpr size_t kLoadNumerator = 3;
constexpr size_t kLoadDenominator = 4;
// Slots looked up this many keys ahead while committing, so that the cache
// misses of a large table overlap.
constexpr size_t kPrefetchDistance = 16;
// Queued keys are entered this many at a time, while they are in cache.
constexpr size_t kBatchSize = 4096;
// Refs hold a record position times two, plus two.
constexpr size_t kMaxFiles = (UINT32_MAX - 2) / 2;

uint64_t hash_key(std::string_view key) {
  return std::hash<std::string_view>()(key);
}

uint32_t tag_of(uint64_t hash) {
  return static_cast<uint32_t>(hash >> 32);
}

// The home slot of `hash` in a table of `capacity` slots: the low half of
// the hash scaled to the table, so that any capacity works.
uint64_t home_of(uint64_t hash, uint64_t capacity) {
  return ((hash & 0xffffffffu) * capacity) >> 32;
}

}  // namespace

AssetKeyIndex::AssetKeyIndex() = default;

AssetKeyIndex::~AssetKeyIndex() = default;

char* AssetKeyIndex::allocate(size_t size) {
  if (size > block_left_) {
    const size_t grown = blocks_.empty()
                             ? kFirstBlockSize
                             : std::min(kMaxBlockSize, 2 * block_size_);
    const size_t block = std::max(size, grown);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    block_size_ = block;
    block_next_ = blocks_.back().get();
    block_left_ = block;
  }
  char* bytes = block_next_;
  block_next_ += size;
  block_left_ -= size;
  return bytes;
}

void AssetKeyIndex::add_file(std::string_view relative, ArchiveFile* file) {
  if (relative.size() >= UINT32_MAX || files_.size() >= kMaxFiles) {
    throw std::length_error("asset index full");
  }
  // "/" + relative, stored once; the relative key is its tail.
  char* rooted = allocate(relative.size() + 1);
  rooted[0] = '/';
  memcpy(rooted + 1, relative.data(), relative.size());
  const auto length = static_cast<uint32_t>(relative.size());
  const auto ref = static_cast<uint32_t>(files_.size() * 2 + 1);
  files_.push_back({rooted, file, length});
  pending_.push_back({hash_key(std::string_view(rooted, length + 1)), ref});
  pending_.push_back({hash_key(std::string_view(rooted + 1, length)), ref + 1});
  if (pending_.size() >= kBatchSize) {
    commit();
  }
}

void AssetKeyIndex::reserve(size_t keys) {
  if (files_.capacity() < keys / 2) {
    files_.reserve(keys / 2);
  }
  if (keys * kLoadDenominator <= slots_.size() * kLoadNumerator) {
    return;
  }
  // At least twice the old size, so that growing one key at a time stays
  // linear; exactly what `keys` needs when that is more.
  const size_t needed = (keys * kLoadDenominator + kLoadNumerator - 1) /
                        kLoadNumerator;
  const size_t capacity = std::max({needed, 2 * slots_.size(), size_t{64}});
  if (capacity > UINT32_MAX) {
    throw std::length_error("asset index full");
  }
  std::vector<Slot> old(capacity, Slot{0, 0});
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.ref == 0) {
      continue;
    }
    uint64_t position = home_of(hash_key(key_of(slot.ref)), capacity);
    while (slots_[position].ref != 0) {
      position = next(position);
    }
    slots_[position] = slot;
  }
}

void AssetKeyIndex::insert(uint64_t hash, uint32_t ref) {
  const uint32_t tag = tag_of(hash);
  const std::string_view key = key_of(ref);
  uint64_t position = home_of(hash, slots_.size());
  while (true) {
    Slot& slot = slots_[position];
    if (slot.ref == 0) {
      slot = {tag, ref};
      ++size_;
      return;
    }
    if (slot.tag == tag && key_of(slot.ref) == key) {
      slot.ref = ref;
      return;
    }
    position = next(position);
  }
}

void AssetKeyIndex::commit() {
  if (pending_.empty()) {
    return;
  }
  reserve(size_ + pending_.size());
  const size_t count = pending_.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + kPrefetchDistance < count) {
      __builtin_prefetch(
          &slots_[home_of(pending_[i + kPrefetchDistance].hash, slots_.size())]);
    }
    insert(pending_[i].hash, pending_[i].ref);
  }
  pending_.clear();
}

ArchiveFile* AssetKeyIndex::find(std::string_view key) const {
  if (slots_.empty()) {
    return nullptr;
  }
  const uint64_t hash = hash_key(key);
  const uint32_t tag = tag_of(hash);
  uint64_t position = home_of(hash, slots_.size());
  while (true) {
    const Slot& slot = slots_[position];
    if (slot.ref == 0) {
      return nullptr;
    }
    if (slot.tag == tag && key_of(slot.ref) == key) {
      return files_[(slot.ref - 1) >> 1].file;
    }
    position = next(position);
  }
}

void AssetKeyIndex::clear() {
  std::vector<std::unique_ptr<char[]>>().swap(blocks_);
  block_next_ = nullptr;
  block_left_ = 0;
  block_size_ = 0;
  files_ = {};
  pending_ = {};
  slots_ = {};
  size_ = 0;
}
