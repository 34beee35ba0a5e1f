// Prints the options of the allocation facade's jemalloc, one "name value"
// a line, so that tests can run it under a chosen environment.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "base/alloc.h"

extern "C" int je_mallctl(const char* name,
                          void* oldp,
                          size_t* oldlenp,
                          void* newp,
                          size_t newlen);

int main() {
  // The first allocation sets jemalloc up.
  base::free(base::detail::alloc(16));
  unsigned narenas = 0;
  size_t size = sizeof(narenas);
  if (je_mallctl("opt.narenas", &narenas, &size, nullptr, 0) != 0)
    return 2;
  size_t threshold = 0;
  size = sizeof(threshold);
  if (je_mallctl("opt.oversize_threshold", &threshold, &size, nullptr, 0) != 0)
    return 2;
  const char* junk = nullptr;
  size = sizeof(junk);
  if (je_mallctl("opt.junk", &junk, &size, nullptr, 0) != 0 || junk == nullptr)
    junk = "-";
  printf("narenas %u\noversize_threshold %zu\njunk %s\n", narenas, threshold,
         junk);
  return 0;
}
