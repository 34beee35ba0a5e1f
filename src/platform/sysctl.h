// Named machine values read as raw bytes, in the manner of the BSD
// sysctlbyname call: integers in their native width, texts with their NUL.
// On Linux the answers come from /proc and /sys under the host root
// (platform/host_files.h) and the page size from sysconf; tests install a
// fake table with ScopedFakeSysctl or point the host root at a recorded
// machine. Every read asks the host again, but within a machine probe
// (platform/probe.h).
#ifndef PLATFORM_SYSCTL_H_
#define PLATFORM_SYSCTL_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace platform {

// Reads the value `name` into `value`, offering `*length` bytes. Returns 0
// and sets `*length` to the bytes written; returns -1 (and leaves `value`
// alone) when the name does not exist or the value is longer than
// `*length`. With `value` null it only stores the value's length in
// `*length`. Never writes anywhere but `value` and `length`.
int sysctlbyname(const char* name, void* value, size_t* length);

// The raw bytes of `name`, or nullopt when the name does not exist.
std::optional<std::string> sysctl_raw(const std::string& name);

// The host's own answer for `name`, ignoring any fake table (but read under
// the current host root): the raw bytes, or nullopt when the host has no
// honest equivalent or its files are missing or malformed.
std::optional<std::string> host_sysctl(const std::string& name);

// Byte images of values as the BSD interface stores them (little-endian).
std::string sysctl_bytes_u32(unsigned int value);
std::string sysctl_bytes_u64(unsigned long long value);
// A text value: the characters and one closing NUL.
std::string sysctl_bytes_text(const std::string& text);

// While alive, every read answers from `values` alone (name -> raw bytes);
// names it lacks read as missing. Restores the previous answers, the host's
// or an outer fake's, on destruction. Not for use across threads.
class ScopedFakeSysctl {
 public:
  using Table = std::map<std::string, std::string>;

  explicit ScopedFakeSysctl(Table values = {});
  ~ScopedFakeSysctl();
  ScopedFakeSysctl(const ScopedFakeSysctl&) = delete;
  ScopedFakeSysctl& operator=(const ScopedFakeSysctl&) = delete;

  void set(const std::string& name, const std::string& bytes);
  void set_u32(const std::string& name, unsigned int value);
  void set_u64(const std::string& name, unsigned long long value);
  void set_text(const std::string& name, const std::string& text);
  void remove(const std::string& name);

  const Table& values() const { return values_; }

 private:
  Table values_;
  const Table* previous_;
};

}  // namespace platform

#endif  // PLATFORM_SYSCTL_H_
