/*
 * Reads named sysctl values through platform::sysctlbyname, either as 64-bit integers widened from
 * the width the value has or as text cut at its first NUL, and builds the thread count, memory
 * size and page size on those reads. A failed read becomes a fixed default rather than an error.
 */
#include "base/gadget/sysctl.h"

#include <cstring>

#include "platform/sysctl.h"

namespace {

constexpr size_t kTextBufferSize = 512;
constexpr int64_t kMinimumPageSize = 4096;

}  // namespace

bool read_sysctl_integer(const char* name, uint64_t* value) {
  uint64_t raw = 0;
  // Offering 8 bytes lets one buffer take any integer width up to 64 bits; the switch below relies
  // on the call rewriting length to the size it returned.
  size_t length = sizeof(raw);
  if (platform::sysctlbyname(name, &raw, &length) == -1) return false;
  // The value sits at the start of the variable; narrower results are
  // zero-extended (the copies below read the host's little-endian bytes).
  switch (length) {
    case 1: {
      uint8_t v;
      std::memcpy(&v, &raw, sizeof(v));
      *value = v;
      break;
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, &raw, sizeof(v));
      *value = v;
      break;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, &raw, sizeof(v));
      *value = v;
      break;
    }
    default:
      *value = raw;
      break;
  }
  return true;
}

bool read_sysctl_text(const char* name, std::string* text) {
  char buffer[kTextBufferSize] = {};
  size_t length = sizeof(buffer);
  if (platform::sysctlbyname(name, buffer, &length) == -1) return false;
  // Clamping keeps the NUL search and the copy inside the buffer whatever length the call reports.
  if (length > sizeof(buffer)) length = sizeof(buffer);
  // At most 511 characters: the last byte of a full buffer is not text.
  size_t limit = length < sizeof(buffer) ? length : sizeof(buffer) - 1;
  const void* nul = std::memchr(buffer, '\0', limit);
  // With no NUL in range the whole limit is taken, so "abc" with length 4 gives 3 characters and
  // 512 unterminated bytes give 511.
  size_t size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : limit;
  text->assign(buffer, size);
  return true;
}

int64_t call_sysctl(const char* name) {
  uint64_t value = 0;
  if (!read_sysctl_integer(name, &value)) return 0;
  return static_cast<int64_t>(value);
}

std::string call_sysctl_string(const char* name) {
  std::string text;
  if (!read_sysctl_text(name, &text)) return std::string();
  return text;
}

int threads_available() {
  uint64_t value = 0;
  if (read_sysctl_integer("hw.logicalcpu", &value) || read_sysctl_integer("hw.ncpu", &value))
    return static_cast<int>(static_cast<uint32_t>(value));
  return 1;
}

int64_t memory_size() { return call_sysctl("hw.memsize"); }

int64_t page_size() {
  int64_t size = call_sysctl("hw.pagesize");
  // Any reported size of 4096 or less, including the 0 of a failed read, gives 4096.
  if (size < kMinimumPageSize + 1) return kMinimumPageSize;
  return size;
}
