/*
 * Answers named machine values from the installed fake table, or from host_sysctl when none is
 * installed, and copies them out in the manner of sysctlbyname. Each ScopedFakeSysctl pushes its
 * table onto one global pointer and pops it on destruction, so nested fakes must end in reverse
 * order. Byte helpers build the little-endian integers and NUL-ended texts that tables hold.
 */
#include "platform/sysctl.h"

#include <cstring>

namespace platform {

namespace {

const ScopedFakeSysctl::Table* g_fake_table = nullptr;

std::string little_endian_bytes(unsigned long long value, size_t size) {
  std::string bytes(size, '\0');
  // Byte i takes bits 8i to 8i+7, so 0x0102 with size 4 becomes 02 01 00 00.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

}  // namespace

std::optional<std::string> sysctl_raw(const std::string& name) {
  if (g_fake_table) {
    auto it = g_fake_table->find(name);
    // While a fake is installed, a name absent from it stays missing and never falls through to
    // the host.
    if (it == g_fake_table->end()) return std::nullopt;
    return it->second;
  }
  return host_sysctl(name);
}

int sysctlbyname(const char* name, void* value, size_t* length) {
  if (!name || !length) return -1;
  std::optional<std::string> bytes = sysctl_raw(name);
  if (!bytes) return -1;
  if (!value) {
    *length = bytes->size();
    return 0;
  }
  // A short buffer fails before any write, leaving both value and *length untouched.
  if (bytes->size() > *length) return -1;
  if (!bytes->empty()) std::memcpy(value, bytes->data(), bytes->size());
  *length = bytes->size();
  return 0;
}

std::string sysctl_bytes_u32(unsigned int value) { return little_endian_bytes(value, 4); }

std::string sysctl_bytes_u64(unsigned long long value) { return little_endian_bytes(value, 8); }

std::string sysctl_bytes_text(const std::string& text) { return text + std::string(1, '\0'); }

ScopedFakeSysctl::ScopedFakeSysctl(Table values)
    : values_(std::move(values)), previous_(g_fake_table) {
  // The global points at the member itself, so later set and remove calls change what reads see.
  g_fake_table = &values_;
}

ScopedFakeSysctl::~ScopedFakeSysctl() { g_fake_table = previous_; }

void ScopedFakeSysctl::set(const std::string& name, const std::string& bytes) { values_[name] = bytes; }

void ScopedFakeSysctl::set_u32(const std::string& name, unsigned int value) {
  set(name, sysctl_bytes_u32(value));
}

void ScopedFakeSysctl::set_u64(const std::string& name, unsigned long long value) {
  set(name, sysctl_bytes_u64(value));
}

void ScopedFakeSysctl::set_text(const std::string& name, const std::string& text) {
  set(name, sysctl_bytes_text(text));
}

void ScopedFakeSysctl::remove(const std::string& name) { values_.erase(name); }

}  // namespace platform
