#include "platform/thread.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform {

uint32_t current_thread_id() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint64_t tick_count() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace platform
