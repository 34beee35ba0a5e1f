// The key index against chosen collisions: an archive whose paths all share
// one std::hash value (the last 8 bytes of each name picked by inverting the
// standard library's MurmurHash64A) loads in the work of ordinary paths,
// and two indexes hash under keys of their own.
#include "base/asset_manager_index.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/archive/archive_file.h"
#include "base/archive/memory_archive_io.h"
#include "base/asset_manager.h"
#include "resources/archive_test_util.h"

namespace {

// libstdc++'s std::hash of a text: MurmurHash64A with this seed, reading
// 8-byte words little-endian.
constexpr uint64_t kMurmurSeed = 0xc70f6907;
constexpr uint64_t kMurmurMul = 0xc6a4a7935bd1e995;

constexpr uint64_t inverse(uint64_t odd) {
  // Newton's iteration doubles the correct low bits: 3, 6, ..., 96.
  uint64_t inverse = odd;
  for (int i = 0; i < 5; ++i) {
    inverse *= 2 - odd * inverse;
  }
  return inverse;
}
constexpr uint64_t kMurmurMulInverse = inverse(kMurmurMul);
static_assert(kMurmurMul * kMurmurMulInverse == 1);

// Its own inverse, since 2 * 47 > 64.
uint64_t shift_mix(uint64_t value) {
  return value ^ (value >> 47);
}

uint64_t load_word(std::string_view bytes) {
  uint64_t word = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    word |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return word;
}

// One word into the state; invertible in the word.
uint64_t murmur_step(uint64_t state, uint64_t word) {
  return (state ^ shift_mix(word * kMurmurMul) * kMurmurMul) * kMurmurMul;
}

// The word that takes `state` to `target`.
uint64_t word_to(uint64_t state, uint64_t target) {
  return shift_mix((target * kMurmurMulInverse ^ state) * kMurmurMulInverse) *
         kMurmurMulInverse;
}

// MurmurHash64A of a text whose length is a multiple of 8.
uint64_t murmur(std::string_view text) {
  uint64_t state = kMurmurSeed ^ text.size() * kMurmurMul;
  for (size_t i = 0; i < text.size(); i += 8) {
    state = murmur_step(state, load_word(text.substr(i, 8)));
  }
  state = shift_mix(state) * kMurmurMul;
  return shift_mix(state);
}

// Names for a path of `levels` levels, `count` names each, whose paths all
// share one MurmurHash64A: the first name is 16 bytes, each later one 15
// bytes after its '/', so that every level fills two words. The first word
// of a level varies from name to name; the second takes the state to the
// level's own fixed value, whatever came before. Names whose chosen word
// holds a NUL or a '/' are skipped.
std::vector<std::vector<std::string>> colliding_names(int levels, int count) {
  const size_t path_length = 16 * static_cast<size_t>(levels);
  uint64_t state = kMurmurSeed ^ path_length * kMurmurMul;
  std::vector<std::vector<std::string>> names(levels);
  for (int level = 0; level < levels; ++level) {
    const uint64_t target = 0x9e3779b97f4a7c15 * (level + 1);
    for (unsigned serial = 0; names[level].size() < static_cast<size_t>(count);
         ++serial) {
      char first[9];
      std::snprintf(first, sizeof(first), level == 0 ? "n%07u" : "/%07u",
                    serial);
      const uint64_t word =
          word_to(murmur_step(state, load_word(first)), target);
      std::string chosen;
      for (int i = 0; i < 8; ++i) {
        chosen += static_cast<char>(word >> (8 * i));
      }
      if (chosen.find('\0') != std::string::npos ||
          chosen.find('/') != std::string::npos) {
        continue;
      }
      names[level].push_back(std::string(first + (level == 0 ? 0 : 1)) +
                             chosen);
    }
    state = target;
  }
  return names;
}

class AssetIndexTest : public testing::Test {
 protected:
  void SetUp() override { manager().clear(); }
  void TearDown() override { manager().clear(); }

  static AssetManager& manager() { return AssetManager::instance(); }
};

// Three levels of 16 names in shared directories: 4,096 paths of one
// std::hash value from 48 directory records. Hashed with it, every path
// would start at one slot and pass over all the paths entered before it.
TEST_F(AssetIndexTest, PathsSharingOneStdHashLoadInOrdinaryWork) {
  constexpr int kLevels = 3;
  constexpr int kNames = 16;
  const std::vector<std::vector<std::string>> names =
      colliding_names(kLevels, kNames);
  archive_test::ArchiveBuilder builder;
  // Each level's names all name the next level's directory; the last
  // level's names name one file each.
  std::vector<int> files;
  int directory = builder.add_directory();
  for (int level = 0; level < kLevels; ++level) {
    const bool last = level + 1 == kLevels;
    const int child = last ? -1 : builder.add_directory();
    for (int i = 0; i < kNames; ++i) {
      if (last) {
        files.push_back(builder.add_file("file " + std::to_string(i)));
      }
      builder.add_entry(directory, last ? files.back() : child,
                        names[level][i]);
    }
    directory = child;
  }
  manager().load_archive("colliding",
                         std::make_unique<MemoryArchiveIO>(builder.build()));

  const AssetKeyIndex& index = manager().index_for_testing();
  constexpr size_t kPaths = kNames * kNames * kNames;
  ASSERT_EQ(index.size(), 2 * kPaths);
  const uint64_t shared =
      murmur(names[0][0] + "/" + names[1][0] + "/" + names[2][0]);
  size_t checked = 0;
  for (const std::string& first : names[0]) {
    for (const std::string& second : names[1]) {
      for (int i = 0; i < kNames; ++i) {
        const std::string path = first + "/" + second + "/" + names[2][i];
        ASSERT_EQ(murmur(path), shared) << checked;
#if defined(__GLIBCXX__)
        ASSERT_EQ(std::hash<std::string_view>()(path), shared) << checked;
#endif
        for (const std::string& key : {path, "/" + path}) {
          const ArchiveFile* file = index.find(key);
          ASSERT_NE(file, nullptr) << checked;
          EXPECT_EQ(file->idx(), files[i]) << checked;
        }
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, kPaths);
  // A table at most 3/4 full passes over 1.5 slots per key on average;
  // one hash for all the paths passes over some 13 million.
  EXPECT_LE(index.probe_length(), 4 * index.size());
}

// Two indexes of the same keys hash them under different keys, so their
// table orders differ.
TEST(AssetKeyIndexKeyTest, EachIndexHashesUnderItsOwnKey) {
  ArchiveFile file(nullptr, 0, 0, 0);
  AssetKeyIndex first;
  AssetKeyIndex second;
  for (int i = 0; i < 64; ++i) {
    first.add_file("key" + std::to_string(i), &file);
    second.add_file("key" + std::to_string(i), &file);
  }
  first.commit();
  second.commit();
  std::vector<std::string> first_order;
  std::vector<std::string> second_order;
  first.for_each([&](std::string_view key, ArchiveFile*) {
    first_order.emplace_back(key);
  });
  second.for_each([&](std::string_view key, ArchiveFile*) {
    second_order.emplace_back(key);
  });
  ASSERT_EQ(first_order.size(), 128u);
  ASSERT_EQ(second_order.size(), 128u);
  EXPECT_NE(first_order, second_order);
}

}  // namespace
