// The facade over the separate jemalloc allocator that holds large, aligned
// buffers such as image pixels. It adds nothing to jemalloc (beyond making
// its first arena keep the configured options, see alloc.cc): no argument
// checks, no logging, no exceptions; memory taken here goes back only here.
#ifndef BASE_ALLOC_H_
#define BASE_ALLOC_H_

namespace base {

namespace detail {

// jemalloc's malloc: null when the allocation fails.
void* alloc(unsigned long size);

// A block of `size` bytes starting at a multiple of `alignment`, a power of
// two; null when the allocation fails. The size comes first here, while
// jemalloc's own call takes the alignment first.
void* aligned_alloc(unsigned long size, unsigned long alignment);

// Releases facade memory; for owning pointers such as
// std::unique_ptr<unsigned char[], base::detail::Deleter>.
struct Deleter {
  void operator()(void* p) const;
};

}  // namespace detail

// Release a block from the facade; null does nothing.
void aligned_free(void* p);
void free(void* p);

}  // namespace base

#endif  // BASE_ALLOC_H_
