// Per-thread identifier and monotonic tick count for log-line prefixes,
// standing in for the Mach thread port and absolute time.
#ifndef PLATFORM_THREAD_H_
#define PLATFORM_THREAD_H_

#include <cstdint>

namespace platform {

// The calling thread's kernel thread id.
uint32_t current_thread_id();

// A monotonic counter in nanoseconds.
uint64_t tick_count();

}  // namespace platform

#endif  // PLATFORM_THREAD_H_
