// The block-independent parts of SHA-1 that both compression paths share:
// initial value, length counting, padding. A path supplies a function that
// compresses whole 64-byte blocks into the state.
#ifndef BASE_GADGET_SHA1_INTERNAL_H_
#define BASE_GADGET_SHA1_INTERNAL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/gadget/sha1.h"

namespace crypto::internal {

using CompressBlocks = void (*)(uint32_t state[5], const unsigned char* data, size_t blocks);

// Resets a context for a new message: the standard initial hash value, a zero bit count and an
// empty buffer. block stays null until the first compression.
inline void sha1_start(SHA1Context* context) {
  // FIPS 180-4, 5.3.1: H(0).
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
  context->state[4] = 0xC3D2E1F0u;
  context->count_low = 0;
  context->count_high = 0;
  context->index = 0;
  context->block = nullptr;
}

// Adds bytes*8 to the 64-bit bit count held in two words, so a carry out of count_low reaches
// count_high. For example, 8 bytes on a count_low of 0xFFFFFFF0 leave count_low at 0x30 and raise
// count_high by 1.
inline void add_bits(SHA1Context* context, uint64_t bytes) {
  const uint64_t count =
      ((uint64_t{context->count_high} << 32) | context->count_low) + (bytes << 3);
  context->count_low = static_cast<uint32_t>(count);
  context->count_high = static_cast<uint32_t>(count >> 32);
}

inline void sha1_add(SHA1Context* context, const void* data, int length,
                     CompressBlocks compress) {
  if (length <= 0) return;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  size_t remaining = static_cast<size_t>(length);
  // First tops up a partly filled buffer, compressing it only once it reaches 64 bytes; otherwise
  // all the input fit, and the later steps find remaining at 0.
  if (context->index != 0) {
    const size_t take = std::min<size_t>(64 - static_cast<size_t>(context->index), remaining);
    memcpy(context->buffer + context->index, in, take);
    context->index += static_cast<int32_t>(take);
    add_bits(context, take);
    in += take;
    remaining -= take;
    if (context->index == 64) {
      context->block = context->buffer;
      compress(context->state, context->buffer, 1);
      context->index = 0;
    }
  }
  if (remaining >= 64) {
    // Whole blocks are compressed straight from the caller's memory.
    const size_t blocks = remaining / 64;
    add_bits(context, blocks * 64);
    // block ends up pointing at the last whole block, inside the caller's data.
    context->block = in + (blocks - 1) * 64;
    compress(context->state, in, blocks);
    in += blocks * 64;
    remaining -= blocks * 64;
  }
  // index is 0 here, because input is left over only when the top-up filled and emptied the
  // buffer.
  if (remaining > 0) {
    memcpy(context->buffer, in, remaining);
    context->index = static_cast<int32_t>(remaining);
    add_bits(context, remaining);
  }
}

inline void store_be32(unsigned char* out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

inline void sha1_finish(SHA1Context* context, unsigned char* digest, CompressBlocks compress) {
  // FIPS 180-4, 5.1.1: a 1 bit, zeros, then the 64-bit length.
  int32_t index = context->index;
  context->buffer[index] = 0x80;
  // Puts 0x80 at index, then zeros up to byte 55, so the length fills bytes 56 to 63. From index
  // 56 on, the length no longer fits: the block is zeroed to byte 63 and compressed, and a block
  // of zeros then takes the length. At index 55 nothing is zeroed and one block suffices.
  if (index < 56) {
    memset(context->buffer + index + 1, 0, static_cast<size_t>(55 - index));
  } else {
    memset(context->buffer + index + 1, 0, static_cast<size_t>(63 - index));
    context->block = context->buffer;
    compress(context->state, context->buffer, 1);
    memset(context->buffer, 0, 56);
  }
  context->index = 56;
  // The length is stored big-endian, high word first, and counts only message bits, since the
  // padding never passes through add_bits.
  store_be32(context->buffer + 56, context->count_high);
  store_be32(context->buffer + 60, context->count_low);
  context->block = context->buffer;
  compress(context->state, context->buffer, 1);
  context->index = 0;
  // The digest is the five state words written out big-endian.
  for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, context->state[i]);
}

// The SHA-extension compression (built for SHA and SSSE3 only).
void sha1_shani_blocks(uint32_t state[5], const unsigned char* data, size_t blocks);

}  // namespace crypto::internal

#endif  // BASE_GADGET_SHA1_INTERNAL_H_
