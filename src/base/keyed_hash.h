// Keyed hashing for tables filled from outside bytes: SipHash-1-3 and
// SipHash-2-4 under a 128-bit key, and KeyedHash, a hasher whose key is a
// secret drawn from the operating system when it is made. Without the key,
// knowing the code does not help anyone pick keys that collide in a table.
// Not a message authentication code for anything that leaves the process.
#ifndef BASE_KEYED_HASH_H_
#define BASE_KEYED_HASH_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace base {

// The key's two halves: its bytes 0-7 and 8-15 read little-endian.
struct SipKey {
  uint64_t k0;
  uint64_t k1;
};

namespace detail {

static_assert(std::endian::native == std::endian::little,
              "SipHash reads its words little-endian");

inline uint64_t load64(const unsigned char* bytes) {
  uint64_t value;
  memcpy(&value, bytes, sizeof(value));
  return value;
}

inline uint64_t load32(const unsigned char* bytes) {
  uint32_t value;
  memcpy(&value, bytes, sizeof(value));
  return value;
}

// SipHash's state and its round, SipRound in the paper's section 2.
struct SipState {
  explicit SipState(const SipKey& key)
      : v0(key.k0 ^ 0x736f6d6570736575),    // "somepseu"
        v1(key.k1 ^ 0x646f72616e646f6d),    // "dorandom"
        v2(key.k0 ^ 0x6c7967656e657261),    // "lygenera"
        v3(key.k1 ^ 0x7465646279746573) {}  // "tedbytes"

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  template <int kRounds>
  void compress(uint64_t word) {
    v3 ^= word;
    for (int i = 0; i < kRounds; ++i) {
      round();
    }
    v0 ^= word;
  }

  template <int kRounds>
  uint64_t finish() {
    v2 ^= 0xff;
    for (int i = 0; i < kRounds; ++i) {
      round();
    }
    return v0 ^ v1 ^ v2 ^ v3;
  }

  uint64_t v0, v1, v2, v3;
};

// The last word: the size's low byte on top, below it the `left` (0-7)
// bytes at `bytes` that follow the last whole word, little-endian. `size`
// is the whole input's; only bytes of the input are read.
inline uint64_t last_word(const unsigned char* bytes,
                          size_t left,
                          size_t size) {
  uint64_t word = uint64_t{size} << 56;
  if (left == 0) {
    return word;
  }
  if (size >= 8) {
    // The 8 bytes that end the input, the ones before the tail shifted out.
    return word | load64(bytes + left - 8) >> (64 - 8 * left);
  }
  if (left >= 4) {
    return word | load32(bytes) | load32(bytes + left - 4) << (8 * (left - 4));
  }
  return word | uint64_t{bytes[0]} |
         uint64_t{bytes[left / 2]} << (8 * (left / 2)) |
         uint64_t{bytes[left - 1]} << (8 * (left - 1));
}

// SipHash-c-d of `size` bytes: c rounds per 8-byte word, d to finish.
template <int kCompression, int kFinalization>
inline uint64_t siphash(const SipKey& key, const void* data, size_t size) {
  SipState state(key);
  const auto* bytes = static_cast<const unsigned char*>(data);
  const unsigned char* const end = bytes + (size & ~size_t{7});
  for (; bytes != end; bytes += 8) {
    state.compress<kCompression>(load64(bytes));
  }
  state.compress<kCompression>(last_word(bytes, size & 7, size));
  return state.finish<kFinalization>();
}

}  // namespace detail

// SipHash-1-3, the variant hash tables use, and SipHash-2-4, the paper's
// own; 64-bit output.
inline uint64_t siphash13(const SipKey& key, const void* data, size_t size) {
  return detail::siphash<1, 3>(key, data, size);
}
inline uint64_t siphash24(const SipKey& key, const void* data, size_t size) {
  return detail::siphash<2, 4>(key, data, size);
}
// SipHash-1-3 of the 8 bytes of `value`, little-endian.
inline uint64_t siphash13(const SipKey& key, uint64_t value) {
  detail::SipState state(key);
  state.compress<1>(value);
  state.compress<1>(uint64_t{8} << 56);
  return state.finish<3>();
}

// Where random_key() draws from; tests hand in their own.
struct RandomSource {
  // Called as getrandom(2) is, and sets errno the same way.
  ptrdiff_t (*getrandom)(void* buffer, size_t size, unsigned int flags);
  // Read for the rest of the bytes once getrandom fails with anything but
  // EINTR (missing on an old kernel, refused by a seccomp filter).
  const char* device;
};

// getrandom(2) of this system, then "/dev/urandom".
const RandomSource& system_random_source();

// Fills `size` bytes from `source`: getrandom, retried on EINTR and asked
// again after a short answer, then the device, read the same way. False when
// neither gave every byte; what `out` holds then is unspecified.
bool fill_random(void* out, size_t size, const RandomSource& source);

// A fresh secret key from `source`. When it gives none, logs an ERROR and
// makes one from the clocks, the process id, addresses and a counter:
// weaker, but never the same from one key or run to the next.
SipKey random_key(const RandomSource& source = system_random_source());

// SipHash-1-3 under a key of its own, for std::unordered_map and the like.
// A default-made hasher draws its key from the system (random_key()).
class KeyedHash {
 public:
  KeyedHash() : key_(random_key()) {}
  explicit KeyedHash(const SipKey& key) : key_(key) {}

  uint64_t operator()(std::string_view bytes) const noexcept {
    return siphash13(key_, bytes.data(), bytes.size());
  }
  uint64_t operator()(uint64_t value) const noexcept {
    return siphash13(key_, value);
  }

  const SipKey& key() const { return key_; }

 private:
  SipKey key_;
};

}  // namespace base

#endif  // BASE_KEYED_HASH_H_
