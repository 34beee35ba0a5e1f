/*
 * Checks each SHA-1 hashing path against known digests: the portable code, the dispatching entry
 * points, and the SHA-NI code when the CPU has it. paths_on_this_machine lists the paths and
 * digest_hex runs one path from init through update to final, so every test covers each listed
 * path. The tests check padding and block boundaries, messages split into pieces of any size, the
 * one-shot and hex helpers, updates with zero or negative length, and the carry of the bit count
 * into its high word.
 */
#include "base/gadget/sha1.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/gadget/cpu_features.h"
#include "base/string_util.h"

namespace {

// One hashing path: its three functions.
struct Path {
  const char* name;
  // digest_hex expects init, update and final each to return 1.
  int (*init)(crypto::SHA1Context*);
  int (*update)(crypto::SHA1Context*, const void*, int);
  int (*final)(crypto::SHA1Context*, unsigned char*);
};

std::vector<Path> paths_on_this_machine() {
  std::vector<Path> paths = {{"portable", crypto::sha1_portable_init,
                              crypto::sha1_portable_update, crypto::sha1_portable_final},
                             {"dispatch", crypto::sha1_init, crypto::sha1_update,
                              crypto::sha1_final}};
  // The SHA-NI path is added only when the CPU reports it, so other machines test just two paths.
  if (is_shani_available()) {
    paths.push_back(
        {"shani", crypto::sha1_shani_init, crypto::sha1_shani_update, crypto::sha1_shani_final});
  }
  return paths;
}

// Feeds each piece in order, then the rest of the message in one last update, even when that rest
// is empty; the pieces must add up to no more than message.size(). For 1000 bytes split {999},
// updates of 999 and then 1 byte are made.
std::string digest_hex(const Path& path, const std::string& message,
                       const std::vector<size_t>& pieces = {}) {
  crypto::SHA1Context context;
  EXPECT_EQ(1, path.init(&context));
  size_t pos = 0;
  for (size_t piece : pieces) {
    EXPECT_EQ(1, path.update(&context, message.data() + pos, static_cast<int>(piece)));
    pos += piece;
  }
  // With pieces {0, 0, 1, 0} on 1000 bytes, this last update carries the other 999.
  EXPECT_EQ(1, path.update(&context, message.data() + pos, static_cast<int>(message.size() - pos)));
  unsigned char digest[crypto::kSHA1DigestLength];
  EXPECT_EQ(1, path.final(&context, digest));
  return hex_string(digest, crypto::kSHA1DigestLength);
}

// Bytes (7i + 3) mod 256: a message without runs, for the padding edges.
std::string patterned(size_t n) {
  std::string m(n, '\0');
  // For example, i = 37 gives 262 & 0xff = 6.
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<char>((i * 7 + 3) & 0xff);
  return m;
}

struct KnownAnswer {
  std::string message;
  const char* digest;
};

// FIPS 180 examples, then messages around the padding boundaries (55 and 56
// bytes: whether the length fits in the last block; 63, 64, 65: a block
// edge) with digests from an independent implementation.
const std::vector<KnownAnswer>& known_answers() {
  static const std::vector<KnownAnswer> answers = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {patterned(55), "ddf57317ef34bfee3b6df83d359098930eb278bc"},
      {patterned(56), "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
      {patterned(63), "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
      {patterned(64), "bede92be29c3874e1b54ddc77988d606fc857a8e"},
      {patterned(65), "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
      {patterned(119), "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"},
      {patterned(120), "82134b02fb3f702491be9bed581eeab59334acb2"},
      {patterned(128), "a09133e6730ffe899efb70204cb5646cd5dc24ee"},
      {patterned(1000), "4231a8a50a10fa9758db8ec71fdef855b751048a"},
  };
  return answers;
}

TEST(SHA1Test, KnownAnswersOnEveryPath) {
  for (const Path& path : paths_on_this_machine()) {
    for (const KnownAnswer& answer : known_answers()) {
      EXPECT_EQ(answer.digest, digest_hex(path, answer.message))
          << path.name << ", " << answer.message.size() << " bytes";
    }
  }
}

TEST(SHA1Test, PiecesOfAnySizeGiveTheSameDigest) {
  const std::string message = patterned(1000);
  // The splits mix zero-length updates with pieces that end just short of, on, or just past
  // 64-byte block edges; fifteen 64-byte pieces cover 960 bytes and leave 40 for the last update.
  const std::vector<std::vector<size_t>> splits = {
      {0, 0, 1, 0},  {63, 1, 64, 0, 65}, {1, 1, 1, 1, 1, 1, 200}, {55, 9, 128, 129},
      {999},         {500, 0, 499},      {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64},
  };
  for (const Path& path : paths_on_this_machine()) {
    for (size_t i = 0; i < splits.size(); ++i) {
      EXPECT_EQ("4231a8a50a10fa9758db8ec71fdef855b751048a", digest_hex(path, message, splits[i]))
          << path.name << ", split " << i;
    }
  }
}

TEST(SHA1Test, OneShotAndHexDigest) {
  unsigned char digest[crypto::kSHA1DigestLength];
  // sha1 returns the digest buffer it was given.
  EXPECT_EQ(digest, crypto::sha1("abc", 3, digest));
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hex_string(digest, 20));
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", crypto::sha1_hex_digest("abc"));
  // The embedded NUL makes sha1_hex_digest hash all three bytes, so its digest must match the raw
  // call.
  const std::string with_nul("a\0b", 3);
  crypto::sha1(with_nul.data(), 3, digest);
  EXPECT_EQ(hex_string(digest, 20), crypto::sha1_hex_digest(with_nul));
}

TEST(SHA1Test, EmptyOrNegativeUpdateLeavesTheContextAlone) {
  // A negative length counts as 0: nothing is read, counted or buffered.
  const unsigned char guard[1] = {0x5a};
  for (const Path& path : paths_on_this_machine()) {
    // Lengths cover zero, negative values at and near one block, and INT_MIN.
    for (const int length : {0, -1, -63, -64, INT_MIN}) {
      SCOPED_TRACE(testing::Message() << path.name << ", length " << length);
      crypto::SHA1Context context;
      path.init(&context);
      path.update(&context, "abcde", 5);
      crypto::SHA1Context before;
      // A byte-wise snapshot, so the check catches a change to any field or to the buffer itself;
      // the digest at the end is the one for "abcde" alone.
      memcpy(&before, &context, sizeof context);
      EXPECT_EQ(1, path.update(&context, guard, length));
      EXPECT_EQ(0, memcmp(&before, &context, sizeof context));
      unsigned char digest[crypto::kSHA1DigestLength];
      path.final(&context, digest);
      EXPECT_EQ("03de6c570bfe24bfc328ccd7ca46b76eadaf4334", hex_string(digest, 20));
    }
  }
}

TEST(SHA1Test, BitCountCarriesIntoTheHighWord) {
  crypto::SHA1Context context;
  crypto::sha1_portable_init(&context);
  // Two bytes add 16 bits: 0xFFFFFFF8 + 16 wraps count_low to 8 and carries 1 into count_high,
  // while index counts the 2 buffered bytes.
  context.count_low = 0xFFFFFFF8u;
  crypto::sha1_portable_update(&context, "ab", 2);
  EXPECT_EQ(1u, context.count_high);
  EXPECT_EQ(8u, context.count_low);
  EXPECT_EQ(2, context.index);
}

}  // namespace
