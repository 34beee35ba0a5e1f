#include "base/asset_manager_index.h"

#include <algorithm>
#include <cstring>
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
// Slots looked up this many files ahead while committing, so that the
// cache misses of a large table overlap.
constexpr size_t kPrefetchDistance = 8;
// Queued files are entered this many at a time, or as soon as their keys
// take kBatchBytes, while they are in cache.
constexpr size_t kBatchSize = 2048;
constexpr size_t kBatchBytes = size_t{256} << 10;
// Refs hold a record position times two, plus two.
constexpr size_t kMaxRecords = (UINT32_MAX - 2) / 2;

// The home slot of a key of tag `tag` in a table of `capacity` slots: the
// tag scaled to the table, so that any capacity works.
uint64_t home_of(uint32_t tag, uint64_t capacity) {
  return (uint64_t{tag} * capacity) >> 32;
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
  if (relative.size() >= UINT32_MAX) {
    throw std::length_error("asset index full");
  }
  // "/" + relative, queued once; the relative key is its tail.
  const size_t offset = pending_bytes_.size();
  pending_bytes_ += '/';
  pending_bytes_.append(relative);
  const auto length = static_cast<uint32_t>(relative.size());
  // The rooted key hashes as its tail, the relative key, masked: one hash
  // serves both unless the relative key starts with '/' itself.
  const uint64_t tail_hash = hash_(relative);
  const uint64_t relative_hash =
      relative.starts_with('/') ? hash_of(relative) : tail_hash;
  pending_.push_back({tag_of(tail_hash ^ rooted_mask_), tag_of(relative_hash),
                      file, offset, length});
  if (pending_.size() >= kBatchSize || pending_bytes_.size() >= kBatchBytes) {
    commit();
  }
}

void AssetKeyIndex::reserve(size_t keys) {
  if (keys > max_keys_) {
    throw std::length_error("asset index full");
  }
  // Grown at least twice over, so that commits that each add a little stay
  // linear in all.
  if (records_.capacity() < keys / 2) {
    records_.reserve(std::max(keys / 2, 2 * records_.capacity()));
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
    uint64_t position = home_of(slot.tag, capacity);
    while (slots_[position].ref != 0) {
      position = next(position);
    }
    slots_[position] = slot;
  }
}

inline AssetKeyIndex::Slot& AssetKeyIndex::probe(uint32_t tag,
                                                 std::string_view key) {
  uint64_t position = home_of(tag, slots_.size());
  while (true) {
    Slot& slot = slots_[position];
    if (slot.ref == 0 || (slot.tag == tag && key_of(slot.ref) == key)) {
      return slot;
    }
    position = next(position);
  }
}

uint32_t AssetKeyIndex::add_record(std::string_view rooted) {
  if (records_.size() >= kMaxRecords) {
    throw std::length_error("asset index full");
  }
  char* copy = allocate(rooted.size());
  memcpy(copy, rooted.data(), rooted.size());
  key_bytes_ += rooted.size();
  records_.push_back({copy, static_cast<uint32_t>(rooted.size() - 1),
                      {nullptr, nullptr}});
  return static_cast<uint32_t>(records_.size() - 1);
}

inline void AssetKeyIndex::enter(const Pending& pending) {
  const std::string_view rooted(pending_bytes_.data() + pending.offset,
                                pending.length + 1);
  // A record is made only for a key not present yet; a key present takes
  // the file in its own record.
  uint32_t record = UINT32_MAX;
  Slot& rooted_slot = probe(pending.rooted_tag, rooted);
  if (rooted_slot.ref != 0) {
    file_of(rooted_slot.ref) = pending.file;
  } else {
    record = add_record(rooted);
    records_[record].files[0] = pending.file;
    rooted_slot = {pending.rooted_tag, record * 2 + 1};
    ++size_;
  }
  Slot& relative_slot = probe(pending.relative_tag, rooted.substr(1));
  if (relative_slot.ref != 0) {
    file_of(relative_slot.ref) = pending.file;
  } else {
    if (record == UINT32_MAX) {
      record = add_record(rooted);
    }
    records_[record].files[1] = pending.file;
    relative_slot = {pending.relative_tag, record * 2 + 2};
    ++size_;
  }
}

void AssetKeyIndex::commit() {
  if (pending_.empty()) {
    return;
  }
  const size_t count = pending_.size();
  reserve(size_ + 2 * count);
  for (size_t i = 0; i < count; ++i) {
    if (i + kPrefetchDistance < count) {
      const Pending& ahead = pending_[i + kPrefetchDistance];
      __builtin_prefetch(&slots_[home_of(ahead.rooted_tag, slots_.size())]);
      __builtin_prefetch(&slots_[home_of(ahead.relative_tag, slots_.size())]);
    }
    enter(pending_[i]);
  }
  pending_.clear();
  pending_bytes_.clear();
}

ArchiveFile* AssetKeyIndex::find(std::string_view key) const {
  if (slots_.empty()) {
    return nullptr;
  }
  const uint32_t tag = tag_of(hash_of(key));
  uint64_t position = home_of(tag, slots_.size());
  while (true) {
    const Slot& slot = slots_[position];
    if (slot.ref == 0) {
      return nullptr;
    }
    if (slot.tag == tag && key_of(slot.ref) == key) {
      return file_of(slot.ref);
    }
    position = next(position);
  }
}

size_t AssetKeyIndex::probe_length() const {
  size_t length = 0;
  const uint64_t capacity = slots_.size();
  for (uint64_t position = 0; position < capacity; ++position) {
    const Slot& slot = slots_[position];
    if (slot.ref != 0) {
      const uint64_t home = home_of(slot.tag, capacity);
      length += position >= home ? position - home : position + capacity - home;
    }
  }
  return length;
}

void AssetKeyIndex::clear() {
  std::vector<std::unique_ptr<char[]>>().swap(blocks_);
  block_next_ = nullptr;
  block_left_ = 0;
  block_size_ = 0;
  key_bytes_ = 0;
  records_ = {};
  pending_ = {};
  pending_bytes_ = {};
  slots_ = {};
  size_ = 0;
}
