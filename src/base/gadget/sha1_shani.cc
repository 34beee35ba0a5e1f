// SHA-1 compression on the x86 SHA extensions. This file alone is built for
// the SHA and SSSE3 instruction sets; callers reach it only where
// is_shani_available() is true.
#include <immintrin.h>

#include "base/gadget/sha1_internal.h"

namespace crypto::internal {

namespace {

// Reverses the 16 bytes of a block row: four big-endian words become lanes
// with the first word in the highest lane, as sha1rnds4 takes them.
inline __m128i load_words(const unsigned char* p) {
  const __m128i kByteReverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), kByteReverse);
}

}  // namespace

void sha1_shani_blocks(uint32_t state[5], const unsigned char* data, size_t blocks) {
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    __m128i w0, w1, w2, w3, e, prev;

    // Group g of four rounds uses W[4g..4g+3]; from group 4 on the schedule
    // is W_g = sha1msg2(sha1msg1(W_g-4, W_g-3) ^ W_g-2, W_g-1). The round
    // function selector is g / 5.
    w0 = load_words(data);
    e = _mm_add_epi32(e0, w0);
    prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);

#define ROUNDS(g, wg)                         \
  e = _mm_sha1nexte_epu32(prev, wg);          \
  prev = abcd;                                \
  abcd = _mm_sha1rnds4_epu32(abcd, e, (g) / 5);
#define LOAD(g, wg)                  \
  wg = load_words(data + 16 * (g)); \
  ROUNDS(g, wg)
#define SCHEDULE(g, wg, wm3, wm2, wm1)                                             \
  wg = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(wg, wm3), wm2), wm1); \
  ROUNDS(g, wg)

    LOAD(1, w1)
    LOAD(2, w2)
    LOAD(3, w3)
    SCHEDULE(4, w0, w1, w2, w3)
    SCHEDULE(5, w1, w2, w3, w0)
    SCHEDULE(6, w2, w3, w0, w1)
    SCHEDULE(7, w3, w0, w1, w2)
    SCHEDULE(8, w0, w1, w2, w3)
    SCHEDULE(9, w1, w2, w3, w0)
    SCHEDULE(10, w2, w3, w0, w1)
    SCHEDULE(11, w3, w0, w1, w2)
    SCHEDULE(12, w0, w1, w2, w3)
    SCHEDULE(13, w1, w2, w3, w0)
    SCHEDULE(14, w2, w3, w0, w1)
    SCHEDULE(15, w3, w0, w1, w2)
    SCHEDULE(16, w0, w1, w2, w3)
    SCHEDULE(17, w1, w2, w3, w0)
    SCHEDULE(18, w2, w3, w0, w1)
    SCHEDULE(19, w3, w0, w1, w2)
#undef SCHEDULE
#undef LOAD
#undef ROUNDS

    e0 = _mm_sha1nexte_epu32(prev, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(e0, 12)));
}

}  // namespace crypto::internal
