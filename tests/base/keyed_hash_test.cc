// SipHash against the reference implementation's vectors, KeyedHash's
// word and text forms against them, and the drawing of secret keys: each
// hasher its own, getrandom's interruptions and short answers, the device
// after a refusal, and a logged key of last resort.
#include "base/keyed_hash.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_temp_dir.h"

namespace {

using base::SipKey;

// SipHash-2-4 of the messages 00, 00 01, ..., 00 01 .. 3e (and the empty
// one first) under the key 00 01 .. 0f: the reference implementation's
// vectors.h; number 15 is the paper's worked example.
constexpr uint64_t kSipHash24Vectors[64] = {
    0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a,
    0x85676696d7fb7e2d, 0xcf2794e0277187b7, 0x18765564cd99a68d,
    0xcbc9466e58fee3ce, 0xab0200f58b01d137, 0x93f5f5799a932462,
    0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
    0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee,
    0xa129ca6149be45e5, 0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794,
    0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd, 0xbed65cf21aa2ee98,
    0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8,
    0xb8ad50c6f649af94, 0xbce192de8a85b8ea, 0x17d835b85bbb15f3,
    0x2f2e6163076bcfad, 0xde4daaaca71dc9a5, 0xa6a2506687956571,
    0xad87a3535c49ef28, 0x32d892fad841c342, 0x7127512f72f27cce,
    0xa7f32346f95978e3, 0x12e0b01abb051238, 0x15e034d40fa197ae,
    0x314dffbe0815a3b4, 0x027990f029623981, 0xcadcd4e59ef40c4d,
    0x9abfd8766a33735c, 0x0e3ea96b5304a7d0, 0xad0c42d6fc585992,
    0x187306c89bc215a9, 0xd4a60abcf3792b95, 0xf935451de4f21df2,
    0xa9538f0419755787, 0xdb9acddff56ca510, 0xd06c98cd5c0975eb,
    0xe612a3cb9ecba951, 0xc766e62cfcadaf96, 0xee64435a9752fe72,
    0xa192d576b245165a, 0x0a8787bf8ecb74b2, 0x81b3e73d20b49b6f,
    0x7fa8220ba3b2ecea, 0x245731c13ca42499, 0xb78dbfaf3a8d83bd,
    0xea1ad565322a1a0b, 0x60e61c23a3795013, 0x6606d7e446282b93,
    0x6ca4ecb15c5f91e1, 0x9f626da15c9625f3, 0xe51b38608ef25f57,
    0x958a324ceb064572,
};

// SipHash-1-3 of the same messages under the all-zero key, from the
// reference implementation with its rounds set to 1 and 3.
constexpr uint64_t kSipHash13Vectors[64] = {
    0xd1fba762150c532c, 0x68a914128e01e473, 0x010bac45c41e3669,
    0x4d4c9a4a8ef6e0ad, 0x7cc43f98813e4dbd, 0x5abe2169dff36275,
    0xe3c25f87624f1cdb, 0x2f098ab0c751325a, 0xead411e67ebe2eea,
    0x75927f9d95124362, 0xaf9f77a65ab51a1d, 0xfe64ce8b6617fcff,
    0xa6baf4fb0f9fe1c2, 0xa0cf3211850f8e0d, 0x7f86049379fbfe67,
    0xf30eb725bb91c9ea, 0x8972188433a5c5b7, 0x4883c49a2c009c1d,
    0xadc2c0b63044067d, 0x091f4a3329f87d19, 0x639e355ae68c0100,
    0xb17bef2cb5213239, 0xf8aeb1066236ccfe, 0x37332b1389daa4ff,
    0x31185a47af932f3a, 0xebf352e82ae23e2f, 0xed36ff242fe478b2,
    0x2454d97d299299df, 0x8cd57fe8130d0ac7, 0xbe98eb2faf0a0e85,
    0xd427c34ee09470c6, 0x169739443111d49b, 0x31ef8061c910629b,
    0x7fb71d24dfa4c9f6, 0x92771f49e836d389, 0x3c393cf6f0853bc3,
    0xac77921fcc642bd3, 0x422a9751192ff266, 0xc680ae8a8c584ddf,
    0x6c76b6d34bb6d26b, 0x95bc321ab41d8206, 0x908a3a97a6d37669,
    0xfcaf3c64874dd0b4, 0xf689479b32b84a44, 0xd857641079efd1fd,
    0x8b581578722633f7, 0x83cb09d35ea7bcd4, 0x8485f7f5ae725a0d,
    0xfe1f2445ba50237f, 0x23cece041d7866b0, 0x416687480b336c09,
    0xf15960da7e7f3892, 0xded6177b9826835a, 0xf80dae51668be6be,
    0x17ecc6ee6647df18, 0x5220d642b4a52110, 0xa4f0cf4ba4adc016,
    0xe5125bb26d1f2976, 0x851b0e75f580d256, 0x12605250a37e39ac,
    0xd95a713568daebf1, 0xcdcf4a42ec0dd605, 0xa5c708712b617164,
    0x385d3e39e5f37359,
};

struct VectorSet {
  const char* name;
  uint64_t (*hash)(const SipKey&, const void*, size_t);
  SipKey key;
  const uint64_t* expected;
};

// Every length from 0 to 63 covers each size of the last word, with and
// without whole words before it. Each message sits alone in a buffer of its
// exact size, so that a read past its end is a sanitizer finding.
TEST(SipHashTest, MatchesTheReferenceVectors) {
  const VectorSet sets[] = {
      {"SipHash-2-4",
       base::siphash24,
       {0x0706050403020100, 0x0f0e0d0c0b0a0908},
       kSipHash24Vectors},
      {"SipHash-1-3", base::siphash13, {0, 0}, kSipHash13Vectors},
  };
  for (const VectorSet& set : sets) {
    for (size_t length = 0; length < 64; ++length) {
      auto message = std::make_unique<unsigned char[]>(length);
      for (size_t i = 0; i < length; ++i) {
        message[i] = static_cast<unsigned char>(i);
      }
      EXPECT_EQ(set.expected[length], set.hash(set.key, message.get(), length))
          << set.name << " of " << length << " bytes";
    }
  }
}

// The word form hashes the word's 8 little-endian bytes, and KeyedHash is
// SipHash-1-3 under its key in both forms.
TEST(SipHashTest, WordsAndTextsHashAsTheirBytes) {
  const base::KeyedHash zero_key(SipKey{0, 0});
  EXPECT_EQ(kSipHash13Vectors[8], zero_key(uint64_t{0x0706050403020100}));
  EXPECT_EQ(kSipHash13Vectors[8],
            zero_key(std::string_view("\x00\x01\x02\x03\x04\x05\x06\x07", 8)));
  const SipKey key = {0x0123456789abcdef, 0xfedcba9876543210};
  const base::KeyedHash hash(key);
  for (const uint64_t word :
       {uint64_t{0}, uint64_t{1}, uint64_t{0x8000000000000000},
        uint64_t{0x00000a0000001234}, ~uint64_t{0}}) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) {
      bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    }
    EXPECT_EQ(base::siphash13(key, bytes, 8), hash(word)) << std::hex << word;
  }
  const std::string text = "/l10n/en.json";
  EXPECT_EQ(base::siphash13(key, text.data(), text.size()), hash(text));
  EXPECT_NE(hash(text), zero_key(text));
}

// Hashers made one after the other each draw their own key, so that a
// table's collisions tell nothing about another's.
TEST(KeyedHashTest, EachHasherDrawsItsOwnKey) {
  std::vector<std::pair<uint64_t, uint64_t>> keys;
  std::vector<uint64_t> hashes;
  for (int i = 0; i < 16; ++i) {
    const base::KeyedHash hash;
    keys.emplace_back(hash.key().k0, hash.key().k1);
    hashes.push_back(hash(std::string_view("l10n/en.json")));
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());
}

// The fake getrandom's answers in turn: a number of bytes to give at most,
// or -1 with an errno. Past the last answer it fails with ENOSYS. The bytes
// it gives are 0x40, 0x41, ... counted over the whole fill.
struct Answer {
  ptrdiff_t result;
  int error;
};
std::vector<Answer> g_answers;
size_t g_next_answer = 0;
unsigned char g_next_byte = 0x40;

ptrdiff_t fake_getrandom(void* buffer, size_t size, unsigned int) {
  if (g_next_answer == g_answers.size()) {
    errno = ENOSYS;
    return -1;
  }
  const Answer answer = g_answers[g_next_answer++];
  if (answer.result < 0) {
    errno = answer.error;
    return -1;
  }
  const size_t given = std::min(size, static_cast<size_t>(answer.result));
  for (size_t i = 0; i < given; ++i) {
    static_cast<unsigned char*>(buffer)[i] = g_next_byte++;
  }
  return static_cast<ptrdiff_t>(given);
}

struct FillCase {
  const char* name;
  std::vector<Answer> answers;
  // The device's bytes; nullopt for a missing device.
  std::optional<std::string> device;
  // The 16 bytes filled; nullopt when the fill fails.
  std::optional<std::string> expected;
};

TEST(RandomSourceTest, FillsFromGetrandomThenTheDevice) {
  const std::string from_getrandom = "@ABCDEFGHIJKLMNO";  // 0x40 ... 0x4f
  const std::string device = "0123456789abcdefXYZ";
  const Answer interrupted = {-1, EINTR};
  const FillCase cases[] = {
      {"whole", {{16, 0}}, std::nullopt, from_getrandom},
      {"interrupted and short",
       {interrupted, {3, 0}, interrupted, interrupted, {1, 0}, {100, 0}},
       std::nullopt,
       from_getrandom},
      {"missing call", {{-1, ENOSYS}}, device, device.substr(0, 16)},
      {"refused after a short answer",
       {{5, 0}, {-1, EPERM}},
       device,
       from_getrandom.substr(0, 5) + device.substr(0, 11)},
      {"no answer", {{0, 0}}, device, device.substr(0, 16)},
      {"no device", {{-1, ENOSYS}}, std::nullopt, std::nullopt},
      {"short device",
       {{4, 0}, {-1, ENOSYS}},
       device.substr(0, 11),
       std::nullopt},
  };
  testing_support::ScopedTempDir dir;
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_answers = c.answers;
    g_next_answer = 0;
    g_next_byte = 0x40;
    const std::string path = dir.file(c.name);
    if (c.device) {
      std::ofstream(path, std::ios::binary) << *c.device;
    }
    const base::RandomSource source = {fake_getrandom, path.c_str()};
    std::string filled(16, '\0');
    const bool full = base::fill_random(filled.data(), filled.size(), source);
    EXPECT_EQ(c.expected.has_value(), full);
    if (c.expected && full) {
      EXPECT_EQ(*c.expected, filled);
    }
    // getrandom is not asked again once it failed.
    EXPECT_EQ(c.answers.size(), g_next_answer);
  }
}

// With no source at all the key still changes from one call to the next,
// and the ERROR says so.
TEST(RandomSourceTest, NoSourceGivesALoggedKeyOfItsOwn) {
  g_answers = {{-1, ENOSYS}};
  const base::RandomSource source = {fake_getrandom, "/nonexistent/urandom"};
  testing::internal::CaptureStderr();
  g_next_answer = 0;
  const SipKey first = base::random_key(source);
  g_next_answer = 0;
  const SipKey second = base::random_key(source);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::make_pair(first.k0, first.k1),
            std::make_pair(second.k0, second.k1));
  EXPECT_NE(logged.find("no random source for a hash key (getrandom and "
                        "/nonexistent/urandom failed)"),
            std::string::npos)
      << logged;
}

}  // namespace
