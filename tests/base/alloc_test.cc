#include "base/alloc.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/build_paths.h"

extern "C" int je_mallctl(const char* name,
                          void* oldp,
                          size_t* oldlenp,
                          void* newp,
                          size_t newlen);

namespace {

template <typename T>
T read_option(const char* name) {
  T value{};
  size_t size = sizeof(value);
  EXPECT_EQ(0, je_mallctl(name, &value, &size, nullptr, 0)) << name;
  return value;
}

// Bytes this thread has taken from the facade's jemalloc so far.
uint64_t jemalloc_allocated() {
  base::free(base::detail::alloc(1));  // makes sure jemalloc is set up
  return read_option<uint64_t>("thread.allocated");
}

std::string run_and_capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return output;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, n);
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return output;
}

TEST(AllocTest, AlignedAllocHonoursAlignment) {
  struct Case {
    unsigned long size;
    unsigned long alignment;
  };
  const Case cases[] = {
      {8192, 4096}, {1, 4096}, {100, 16}, {3 << 20, 16384}, {64, 64}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    void* p = base::detail::aligned_alloc(cases[i].size, cases[i].alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % cases[i].alignment, 0u);
    memset(p, 0xA5, cases[i].size);  // the whole block is usable
    base::aligned_free(p);
  }
}

TEST(AllocTest, AllocAndDeleter) {
  std::unique_ptr<unsigned char[], base::detail::Deleter> block(
      static_cast<unsigned char*>(base::detail::alloc(1000)));
  ASSERT_NE(block, nullptr);
  memset(block.get(), 1, 1000);
  void* p = base::detail::alloc(10);
  ASSERT_NE(p, nullptr);
  base::free(p);
}

TEST(AllocTest, ReleasingNullDoesNothing) {
  base::free(nullptr);
  base::aligned_free(nullptr);
  base::detail::Deleter()(nullptr);
}

TEST(AllocTest, FailedAllocationReturnsNull) {
  EXPECT_EQ(base::detail::alloc(~0ul - 4096), nullptr);
  EXPECT_EQ(base::detail::aligned_alloc(~0ul - 4096, 4096), nullptr);
}

TEST(AllocTest, JemallocHasTheFixedOptions) {
  base::free(base::detail::alloc(1));
  EXPECT_EQ(read_option<unsigned>("opt.narenas"), 4u);
  EXPECT_EQ(read_option<size_t>("opt.oversize_threshold"), size_t{64} << 20);
}

// The arena that holds `p`.
unsigned arena_of(void* p) {
  unsigned arena = ~0u;
  size_t size = sizeof(arena);
  EXPECT_EQ(0, je_mallctl("arenas.lookup", &arena, &size, &p, sizeof(p)));
  return arena;
}

TEST(AllocTest, BlocksOf64MiBGoToTheOversizeArena) {
  void* small = base::detail::aligned_alloc(1 << 20, 4096);
  // 56 MiB: the largest size class below the threshold.
  void* below = base::detail::aligned_alloc(size_t{56} << 20, 4096);
  void* huge = base::detail::aligned_alloc(size_t{64} << 20, 4096);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(below, nullptr);
  ASSERT_NE(huge, nullptr);
  // The four ordinary arenas are 0 to 3; the oversize arena comes after.
  EXPECT_LT(arena_of(small), 4u);
  EXPECT_LT(arena_of(below), 4u);
  EXPECT_GE(arena_of(huge), 4u);
  base::aligned_free(huge);
  base::aligned_free(below);
  base::aligned_free(small);
}

// Minor page faults of the calling thread so far.
long thread_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// A block freed below the oversize threshold stays with its arena, so the
// next block of that size reuses its pages instead of faulting them in
// afresh, in every ordinary arena, arena 0 (made while jemalloc boots)
// included. 1920x1080 RGBA, the decoded image size that first showed it.
TEST(AllocTest, FreedLargeBlocksKeepTheirPagesInEveryArena) {
  constexpr size_t kSize = 1920 * 1080 * 4;
  constexpr long kPages = kSize / 4096;
  base::free(base::detail::alloc(1));
  unsigned previous = 0;
  size_t length = sizeof(previous);
  ASSERT_EQ(0, je_mallctl("thread.arena", &previous, &length, nullptr, 0));
  for (unsigned arena = 0; arena < 4; ++arena) {
    SCOPED_TRACE(arena);
    ASSERT_EQ(0, je_mallctl("thread.arena", nullptr, nullptr, &arena,
                            sizeof(arena)));
    void* first = base::detail::aligned_alloc(kSize, 4096);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(arena_of(first), arena);
    memset(first, 1, kSize);
    base::aligned_free(first);

    const long before = thread_page_faults();
    void* second = base::detail::aligned_alloc(kSize, 4096);
    ASSERT_NE(second, nullptr);
    memset(second, 2, kSize);
    const long faults = thread_page_faults() - before;
    base::aligned_free(second);
    EXPECT_LT(faults, kPages / 8) << "of " << kPages << " pages";

    char name[64];
    snprintf(name, sizeof(name), "arena.%u.oversize_threshold", arena);
    EXPECT_EQ(read_option<size_t>(name), size_t{64} << 20);
  }
  je_mallctl("thread.arena", nullptr, nullptr, &previous, sizeof(previous));
}

TEST(AllocTest, OrdinaryAllocationsDoNotUseJemalloc) {
  if (!read_option<bool>("config.stats"))
    GTEST_SKIP() << "jemalloc built without stats";
  const uint64_t before = jemalloc_allocated();
  void* m = malloc(1 << 20);
  char* n = new char[1 << 20];
  auto s = std::make_unique<std::string>(100000, 'x');
  const uint64_t after_ordinary = jemalloc_allocated();
  delete[] n;
  ::free(m);
  // Only the one-byte probes of jemalloc_allocated() count.
  EXPECT_LT(after_ordinary - before, 64u);

  void* p = base::detail::aligned_alloc(1 << 20, 4096);
  EXPECT_GE(jemalloc_allocated() - after_ordinary, uint64_t{1} << 20);
  base::aligned_free(p);
}

TEST(AllocTest, EnvironmentCannotChangeTheOptions) {
  const std::string program =
      testing_support::programs_dir() + "/alloc_options";
  const std::string plain = run_and_capture("env -u MALLOC_CONF " + program);
  EXPECT_EQ(plain.rfind("narenas 4\noversize_threshold 67108864\njunk ", 0), 0u)
      << plain;
  // Options that jemalloc would otherwise take from MALLOC_CONF.
  EXPECT_EQ(
      run_and_capture(
          "MALLOC_CONF=narenas:7,oversize_threshold:4096,junk:true " + program),
      plain);
}

}  // namespace
