#include "base/alloc.h"

#include <errno.h>
#include <stddef.h>
#include <sys/types.h>

// The private jemalloc copy (see cmake/Jemalloc.cmake) exports its public
// interface under these names; the process's malloc stays the C library's.
extern "C" {
void* je_malloc(size_t size);
void* je_aligned_alloc(size_t alignment, size_t size);
void je_free(void* p);
int je_mallctl(const char* name,
               void* oldp,
               size_t* oldlenp,
               void* newp,
               size_t newlen);

// Read by jemalloc on its first allocation: four arenas, and requests of
// 64 MiB or more served from its separate arena for oversized blocks.
extern const char* je_malloc_conf;
const char* je_malloc_conf = "oversize_threshold:67108864,narenas:4";

// jemalloc's calls to secure_getenv (for MALLOC_CONF) and readlink (for
// /etc/malloc.conf) land here, so its options are fixed by the text above
// alone.
char* vantorell_jemalloc_secure_getenv(const char*) {
  return nullptr;
}

ssize_t vantorell_jemalloc_readlink(const char*, char*, size_t) {
  errno = ENOENT;
  return -1;
}
}

namespace {

// jemalloc makes arena 0 while it boots, before it reads the options, so
// that arena keeps the built-in oversize threshold of 8 MiB while the later
// arenas get the configured 64 MiB. Arena 0 then hands every freed block of
// 8 MiB or more straight back to the kernel (a 1920x1080 RGBA image is one),
// and the next such block faults in all its pages afresh. Gives arena 0 the
// configured threshold, once, before the first block.
bool apply_oversize_threshold() {
  size_t threshold = 0;
  size_t length = sizeof(threshold);
  if (je_mallctl("opt.oversize_threshold", &threshold, &length, nullptr, 0) ==
      0) {
    je_mallctl("arena.0.oversize_threshold", nullptr, nullptr, &threshold,
               sizeof(threshold));
  }
  return true;
}

inline void configure_once() {
  static const bool configured = apply_oversize_threshold();
  (void)configured;
}

}  // namespace

namespace base {

namespace detail {

void* alloc(unsigned long size) {
  configure_once();
  return je_malloc(size);
}

void* aligned_alloc(unsigned long size, unsigned long alignment) {
  configure_once();
  return je_aligned_alloc(alignment, size);
}

void Deleter::operator()(void* p) const {
  je_free(p);
}

}  // namespace detail

void aligned_free(void* p) {
  je_free(p);
}

void free(void* p) {
  je_free(p);
}

}  // namespace base
