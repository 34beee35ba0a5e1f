#include "base/keyed_hash.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/logging.h"

namespace base {

namespace {

constexpr char kSourceFile[] = "src/base/keyed_hash";

ptrdiff_t system_getrandom(void* buffer, size_t size, unsigned int flags) {
  return getrandom(buffer, size, flags);
}

// Reads `size` bytes of `device`; false when it cannot be opened or ends
// or fails first.
bool read_device(unsigned char* out, size_t size, const char* device) {
  int fd;
  do {
    fd = open(device, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return false;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == size;
}

uint64_t nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<uint64_t>(now.tv_nsec);
}

// A key for a system without a random source: what differs from run to run
// and call to call, mixed under two fixed keys.
SipKey makeshift_key() {
  static std::atomic<uint64_t> count{0};
  const uint64_t inputs[] = {
      nanoseconds(CLOCK_REALTIME),
      nanoseconds(CLOCK_MONOTONIC),
      static_cast<uint64_t>(getpid()),
      reinterpret_cast<uintptr_t>(&count),
      reinterpret_cast<uintptr_t>(inputs),
      count.fetch_add(1, std::memory_order_relaxed),
  };
  return {siphash24({0, 1}, inputs, sizeof(inputs)),
          siphash24({2, 3}, inputs, sizeof(inputs))};
}

}  // namespace

const RandomSource& system_random_source() {
  static constexpr RandomSource kSystem = {system_getrandom, "/dev/urandom"};
  return kSystem;
}

bool fill_random(void* out, size_t size, const RandomSource& source) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < size) {
    const ptrdiff_t n = source.getrandom(bytes + got, size - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return read_device(bytes + got, size - got, source.device);
  }
  return true;
}

SipKey random_key(const RandomSource& source) {
  unsigned char bytes[16];
  if (!fill_random(bytes, sizeof(bytes), source)) {
    logging::LogMessage(kSourceFile, __LINE__, logging::kLogError).stream()
        << "no random source for a hash key (getrandom and " << source.device
        << " failed); using one made from the clocks and addresses";
    return makeshift_key();
  }
  return {detail::load64(bytes), detail::load64(bytes + 8)};
}

}  // namespace base
