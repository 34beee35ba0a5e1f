// SHA-1 message digests (FIPS 180-4) on two paths with one context layout:
// portable code, and the x86 SHA extensions where is_shani_available() says
// they run. The plain functions pick the path on every call.
#ifndef BASE_GADGET_SHA1_H_
#define BASE_GADGET_SHA1_H_

#include <cstdint>
#include <string>

namespace crypto {

constexpr int kSHA1DigestLength = 20;

struct SHA1Context {
  uint32_t state[5];
  uint32_t count_low;   // low 32 bits of the message length in bits
  uint32_t count_high;  // high 32 bits, raised when count_low wraps
  int32_t index;        // bytes waiting in buffer, 0 to 63 between calls
  const unsigned char* block;  // the 64 bytes compressed next
  unsigned char buffer[64];
};

// Each returns 1. `length` is a byte count of 0 or more; a negative length
// is treated as 0.
int sha1_init(SHA1Context* context);
int sha1_update(SHA1Context* context, const void* data, int length);
// Writes the 20-byte digest. The context must be initialised again before
// it hashes another message.
int sha1_final(SHA1Context* context, unsigned char* digest);

// One-shot digest of `length` bytes; returns `digest`.
unsigned char* sha1(const void* data, int length, unsigned char* digest);
// The digest of the text's bytes as 40 lower-case hexadecimal digits.
std::string sha1_hex_digest(const std::string& text);

// The SHA-extension path; only where is_shani_available() is true.
int sha1_shani_init(SHA1Context* context);
int sha1_shani_update(SHA1Context* context, const void* data, int length);
int sha1_shani_final(SHA1Context* context, unsigned char* digest);
// Compresses `context->block` into the state.
void sha1_shani_process(SHA1Context* context);

// The portable path, whatever the processor offers.
int sha1_portable_init(SHA1Context* context);
int sha1_portable_update(SHA1Context* context, const void* data, int length);
int sha1_portable_final(SHA1Context* context, unsigned char* digest);

}  // namespace crypto

#endif  // BASE_GADGET_SHA1_H_
