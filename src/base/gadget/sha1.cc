/*
 * Computes SHA-1 digests by two routes that share one context and the buffering, counting and
 * padding code of sha1_internal.h. The portable route compresses blocks in sha1_process_blocks,
 * and the SHA-extension route uses sha1_shani_blocks. Each init/update/final trio hands its
 * compression function to internal::sha1_start, sha1_add and sha1_finish. The plain sha1_init,
 * sha1_update and sha1_final ask is_shani_available() on every call and forward to one trio. sha1
 * and sha1_hex_digest run the whole sequence over one buffer.
 */
#include "base/gadget/sha1.h"

#include "base/gadget/cpu_features.h"
#include "base/gadget/sha1_internal.h"
#include "base/string_util.h"

namespace crypto {

namespace {

// n must be 1 to 31, since an n of 0 would shift x right by 32, which is undefined for a 32-bit
// value; the calls here pass 1, 5 and 30.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_be32(const unsigned char* p) {
  // Reads four bytes as one big-endian word, the order SHA-1 takes message words in, so bytes 01
  // 02 03 04 give 0x01020304.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// FIPS 180-4, 6.1.2: the compression function, fully unrolled. The
// message schedule lives in a 16-word ring; the five working variables
// rotate by renaming instead of moving.
void sha1_process_blocks(uint32_t state[5], const unsigned char* data, size_t blocks) {
  // The working variables carry over from block to block, so state is read once and written once
  // per call; with blocks of 0 it is stored back unchanged.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    // Saved for the feed-forward after the 80 rounds, where the block's result is added to the
    // state it started from.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;

#define W0(t) (w[t] = load_be32(data + 4 * (t)))
// In rounds 16 to 79, slots (t+13)&15, (t+8)&15, (t+2)&15 and t&15 of the 16-slot ring hold
// W[t-3], W[t-8], W[t-14] and W[t-16]. For t=16 that is w[13]^w[8]^w[2]^w[0], and the result
// overwrites w[0], which no later round reads.
#define W1(t) \
  (w[(t)&15] = rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// Each bit of b picks the bit of c when set and the bit of d when clear, using one AND and two
// XORs.
#define F_CH(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define F_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define F_MAJ(b, c, d) (((b) & (c)) | (((b) | (c)) & (d)))
// R adds into e and rotates b in place. Each following call lists the variables shifted by one, so
// the register just updated as e acts as a in the next round. After 80 rounds, a multiple of five,
// every name again holds its own role, which the additions after the rounds depend on.
#define R(a, b, c, d, e, f, k, wt)                \
  e += rotl(a, 5) + f(b, c, d) + (k) + (wt);      \
  b = rotl(b, 30);

    // Rounds 0 to 15 take words straight from the block, and W0 also fills the ring that W1 reads.
    R(a, b, c, d, e, F_CH, 0x5A827999u, W0(0));
    R(e, a, b, c, d, F_CH, 0x5A827999u, W0(1));
    R(d, e, a, b, c, F_CH, 0x5A827999u, W0(2));
    R(c, d, e, a, b, F_CH, 0x5A827999u, W0(3));
    R(b, c, d, e, a, F_CH, 0x5A827999u, W0(4));
    R(a, b, c, d, e, F_CH, 0x5A827999u, W0(5));
    R(e, a, b, c, d, F_CH, 0x5A827999u, W0(6));
    R(d, e, a, b, c, F_CH, 0x5A827999u, W0(7));
    R(c, d, e, a, b, F_CH, 0x5A827999u, W0(8));
    R(b, c, d, e, a, F_CH, 0x5A827999u, W0(9));
    R(a, b, c, d, e, F_CH, 0x5A827999u, W0(10));
    R(e, a, b, c, d, F_CH, 0x5A827999u, W0(11));
    R(d, e, a, b, c, F_CH, 0x5A827999u, W0(12));
    R(c, d, e, a, b, F_CH, 0x5A827999u, W0(13));
    R(b, c, d, e, a, F_CH, 0x5A827999u, W0(14));
    R(a, b, c, d, e, F_CH, 0x5A827999u, W0(15));
    R(e, a, b, c, d, F_CH, 0x5A827999u, W1(16));
    R(d, e, a, b, c, F_CH, 0x5A827999u, W1(17));
    R(c, d, e, a, b, F_CH, 0x5A827999u, W1(18));
    R(b, c, d, e, a, F_CH, 0x5A827999u, W1(19));
    R(a, b, c, d, e, F_PARITY, 0x6ED9EBA1u, W1(20));
    R(e, a, b, c, d, F_PARITY, 0x6ED9EBA1u, W1(21));
    R(d, e, a, b, c, F_PARITY, 0x6ED9EBA1u, W1(22));
    R(c, d, e, a, b, F_PARITY, 0x6ED9EBA1u, W1(23));
    R(b, c, d, e, a, F_PARITY, 0x6ED9EBA1u, W1(24));
    R(a, b, c, d, e, F_PARITY, 0x6ED9EBA1u, W1(25));
    R(e, a, b, c, d, F_PARITY, 0x6ED9EBA1u, W1(26));
    R(d, e, a, b, c, F_PARITY, 0x6ED9EBA1u, W1(27));
    R(c, d, e, a, b, F_PARITY, 0x6ED9EBA1u, W1(28));
    R(b, c, d, e, a, F_PARITY, 0x6ED9EBA1u, W1(29));
    R(a, b, c, d, e, F_PARITY, 0x6ED9EBA1u, W1(30));
    R(e, a, b, c, d, F_PARITY, 0x6ED9EBA1u, W1(31));
    R(d, e, a, b, c, F_PARITY, 0x6ED9EBA1u, W1(32));
    R(c, d, e, a, b, F_PARITY, 0x6ED9EBA1u, W1(33));
    R(b, c, d, e, a, F_PARITY, 0x6ED9EBA1u, W1(34));
    R(a, b, c, d, e, F_PARITY, 0x6ED9EBA1u, W1(35));
    R(e, a, b, c, d, F_PARITY, 0x6ED9EBA1u, W1(36));
    R(d, e, a, b, c, F_PARITY, 0x6ED9EBA1u, W1(37));
    R(c, d, e, a, b, F_PARITY, 0x6ED9EBA1u, W1(38));
    R(b, c, d, e, a, F_PARITY, 0x6ED9EBA1u, W1(39));
    R(a, b, c, d, e, F_MAJ, 0x8F1BBCDCu, W1(40));
    R(e, a, b, c, d, F_MAJ, 0x8F1BBCDCu, W1(41));
    R(d, e, a, b, c, F_MAJ, 0x8F1BBCDCu, W1(42));
    R(c, d, e, a, b, F_MAJ, 0x8F1BBCDCu, W1(43));
    R(b, c, d, e, a, F_MAJ, 0x8F1BBCDCu, W1(44));
    R(a, b, c, d, e, F_MAJ, 0x8F1BBCDCu, W1(45));
    R(e, a, b, c, d, F_MAJ, 0x8F1BBCDCu, W1(46));
    R(d, e, a, b, c, F_MAJ, 0x8F1BBCDCu, W1(47));
    R(c, d, e, a, b, F_MAJ, 0x8F1BBCDCu, W1(48));
    R(b, c, d, e, a, F_MAJ, 0x8F1BBCDCu, W1(49));
    R(a, b, c, d, e, F_MAJ, 0x8F1BBCDCu, W1(50));
    R(e, a, b, c, d, F_MAJ, 0x8F1BBCDCu, W1(51));
    R(d, e, a, b, c, F_MAJ, 0x8F1BBCDCu, W1(52));
    R(c, d, e, a, b, F_MAJ, 0x8F1BBCDCu, W1(53));
    R(b, c, d, e, a, F_MAJ, 0x8F1BBCDCu, W1(54));
    R(a, b, c, d, e, F_MAJ, 0x8F1BBCDCu, W1(55));
    R(e, a, b, c, d, F_MAJ, 0x8F1BBCDCu, W1(56));
    R(d, e, a, b, c, F_MAJ, 0x8F1BBCDCu, W1(57));
    R(c, d, e, a, b, F_MAJ, 0x8F1BBCDCu, W1(58));
    R(b, c, d, e, a, F_MAJ, 0x8F1BBCDCu, W1(59));
    R(a, b, c, d, e, F_PARITY, 0xCA62C1D6u, W1(60));
    R(e, a, b, c, d, F_PARITY, 0xCA62C1D6u, W1(61));
    R(d, e, a, b, c, F_PARITY, 0xCA62C1D6u, W1(62));
    R(c, d, e, a, b, F_PARITY, 0xCA62C1D6u, W1(63));
    R(b, c, d, e, a, F_PARITY, 0xCA62C1D6u, W1(64));
    R(a, b, c, d, e, F_PARITY, 0xCA62C1D6u, W1(65));
    R(e, a, b, c, d, F_PARITY, 0xCA62C1D6u, W1(66));
    R(d, e, a, b, c, F_PARITY, 0xCA62C1D6u, W1(67));
    R(c, d, e, a, b, F_PARITY, 0xCA62C1D6u, W1(68));
    R(b, c, d, e, a, F_PARITY, 0xCA62C1D6u, W1(69));
    R(a, b, c, d, e, F_PARITY, 0xCA62C1D6u, W1(70));
    R(e, a, b, c, d, F_PARITY, 0xCA62C1D6u, W1(71));
    R(d, e, a, b, c, F_PARITY, 0xCA62C1D6u, W1(72));
    R(c, d, e, a, b, F_PARITY, 0xCA62C1D6u, W1(73));
    R(b, c, d, e, a, F_PARITY, 0xCA62C1D6u, W1(74));
    R(a, b, c, d, e, F_PARITY, 0xCA62C1D6u, W1(75));
    R(e, a, b, c, d, F_PARITY, 0xCA62C1D6u, W1(76));
    R(d, e, a, b, c, F_PARITY, 0xCA62C1D6u, W1(77));
    R(c, d, e, a, b, F_PARITY, 0xCA62C1D6u, W1(78));
    R(b, c, d, e, a, F_PARITY, 0xCA62C1D6u, W1(79));

#undef R
#undef F_MAJ
#undef F_PARITY
#undef F_CH
#undef W1
#undef W0

    a += a0;
    b += b0;
    c += c0;
    d += d0;
    e += e0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
}

}  // namespace

int sha1_portable_init(SHA1Context* context) {
  internal::sha1_start(context);
  return 1;
}

int sha1_portable_update(SHA1Context* context, const void* data, int length) {
  internal::sha1_add(context, data, length, sha1_process_blocks);
  return 1;
}

int sha1_portable_final(SHA1Context* context, unsigned char* digest) {
  internal::sha1_finish(context, digest, sha1_process_blocks);
  return 1;
}

int sha1_shani_init(SHA1Context* context) {
  internal::sha1_start(context);
  return 1;
}

int sha1_shani_update(SHA1Context* context, const void* data, int length) {
  internal::sha1_add(context, data, length, internal::sha1_shani_blocks);
  return 1;
}

int sha1_shani_final(SHA1Context* context, unsigned char* digest) {
  internal::sha1_finish(context, digest, internal::sha1_shani_blocks);
  return 1;
}

// Compresses the one block that context->block points at, which must be 64 readable bytes
// (sha1_start leaves it null). It then empties the buffer count without changing the bit count, so
// these bytes are not counted in the final length.
void sha1_shani_process(SHA1Context* context) {
  internal::sha1_shani_blocks(context->state, context->block, 1);
  context->index = 0;
}

// Both trios start from the same sha1_start and keep the same context fields; they differ only in
// the compression function.
int sha1_init(SHA1Context* context) {
  if (is_shani_available()) return sha1_shani_init(context);
  return sha1_portable_init(context);
}

int sha1_update(SHA1Context* context, const void* data, int length) {
  if (is_shani_available()) return sha1_shani_update(context, data, length);
  return sha1_portable_update(context, data, length);
}

int sha1_final(SHA1Context* context, unsigned char* digest) {
  if (is_shani_available()) return sha1_shani_final(context, digest);
  return sha1_portable_final(context, digest);
}

// The context lives on the stack for this one digest, and digest needs room for kSHA1DigestLength
// bytes.
unsigned char* sha1(const void* data, int length, unsigned char* digest) {
  SHA1Context context;
  sha1_init(&context);
  sha1_update(&context, data, length);
  sha1_final(&context, digest);
  return digest;
}

// The length comes from size(), not a terminator, so embedded NUL bytes are hashed too.
std::string sha1_hex_digest(const std::string& text) {
  unsigned char digest[kSHA1DigestLength];
  sha1(text.data(), static_cast<int>(text.size()), digest);
  return hex_string(digest, kSHA1DigestLength);
}

}  // namespace crypto
