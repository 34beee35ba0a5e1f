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

namespace base {

namespace detail {

void* alloc(unsigned long size) {
  return je_malloc(size);
}

void* aligned_alloc(unsigned long size, unsigned long alignment) {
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
