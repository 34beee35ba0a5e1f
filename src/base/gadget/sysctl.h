// Integer and text reads of named sysctl values with their fixed widening
// and fallback rules, and the page size, memory size and thread count built
// on them. Nothing here reports an error: a missing value gives a default.
#ifndef BASE_GADGET_SYSCTL_H_
#define BASE_GADGET_SYSCTL_H_

#include <cstdint>
#include <string>

// Integer read rule shared by every sysctl reader: reads `name` into
// `*value` with 8 bytes offered and widens in place a result of 1, 2 or 4
// bytes (zero-extended); any other length keeps all 64 bits. Returns false,
// leaving `*value` untouched, when the value cannot be read.
bool read_sysctl_integer(const char* name, uint64_t* value);

// Text read rule: the value read into a 512-byte buffer, up to its first NUL
// and within the length returned. False when it cannot be read (a value
// longer than the buffer included).
bool read_sysctl_text(const char* name, std::string* text);

// The integer value of `name`; 0 when it cannot be read.
int64_t call_sysctl(const char* name);

// The text value of `name`; empty when it cannot be read.
std::string call_sysctl_string(const char* name);

// Logical processors: "hw.logicalcpu", else "hw.ncpu", else 1.
int threads_available();

// Physical memory in bytes ("hw.memsize"); 0 when it cannot be read.
int64_t memory_size();

// The memory page size in bytes ("hw.pagesize"), never below 4096.
int64_t page_size();

#endif  // BASE_GADGET_SYSCTL_H_
