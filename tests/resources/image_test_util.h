// Helpers for the image and codec tests: reading fixture files, making test
// pictures, and the bytes the allocation facade holds, to show that failed
// decodes give their pixel buffers back.
#ifndef RESOURCES_IMAGE_TEST_UTIL_H_
#define RESOURCES_IMAGE_TEST_UTIL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "base/image.h"
#include "support/build_paths.h"

extern "C" int je_mallctl(const char* name,
                          void* oldp,
                          size_t* oldlenp,
                          void* newp,
                          size_t newlen);

namespace image_test {

inline std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

// A file of resources/images/ in the source tree.
inline std::vector<unsigned char> fixture(const std::string& name) {
  return read_bytes(testing_support::source_dir() + "/resources/images/" +
                    name);
}

// Bytes this thread holds from the allocation facade.
inline int64_t facade_bytes_in_use() {
  base::free(base::detail::alloc(1));
  uint64_t allocated = 0;
  uint64_t deallocated = 0;
  size_t size = sizeof(uint64_t);
  EXPECT_EQ(0, je_mallctl("thread.allocated", &allocated, &size, nullptr, 0));
  size = sizeof(uint64_t);
  EXPECT_EQ(0,
            je_mallctl("thread.deallocated", &deallocated, &size, nullptr, 0));
  return static_cast<int64_t>(allocated - deallocated);
}

// A smooth picture whose samples depend on position and channel.
inline Image<unsigned char> make_image(uint32_t width,
                                       uint32_t height,
                                       ImageFormat format,
                                       int alignment = 1) {
  Image<unsigned char> image;
  image.allocate(width, height, format, alignment);
  for (uint32_t y = 0; y < height; ++y) {
    unsigned char* row = image.data + static_cast<size_t>(y) * image.stride;
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < image.channels; ++c) {
        // A triangle wave: no jumps from 255 to 0.
        const uint32_t t = (x * 3 + y * 5 + c * 60) % 510;
        row[x * image.channels + c] =
            static_cast<unsigned char>(t < 256 ? t : 510 - t);
      }
    }
  }
  return image;
}

// Noise that no encoder shrinks much.
inline void fill_noise(Image<unsigned char>& image, uint32_t seed) {
  for (uint32_t y = 0; y < image.height; ++y) {
    unsigned char* row = image.data + static_cast<size_t>(y) * image.stride;
    for (uint32_t i = 0; i < image.width * image.channels; ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = static_cast<unsigned char>(seed >> 24);
    }
  }
}

// Pointer to pixel (x, y).
inline const unsigned char* pixel(const Image<unsigned char>& image,
                                  uint32_t x,
                                  uint32_t y) {
  return image.data + static_cast<size_t>(y) * image.stride +
         x * image.channels;
}

// Largest difference of any sample of two images of the same size and
// channels.
inline int max_difference(const Image<unsigned char>& a,
                          const Image<unsigned char>& b) {
  int worst = 0;
  for (uint32_t y = 0; y < a.height; ++y) {
    for (uint32_t i = 0; i < a.width * a.channels; ++i) {
      const int d = a.data[y * a.stride + i] - b.data[y * b.stride + i];
      worst = std::max(worst, d < 0 ? -d : d);
    }
  }
  return worst;
}

inline bool same_pixels(const Image<unsigned char>& a,
                        const Image<unsigned char>& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels)
    return false;
  return max_difference(a, b) == 0;
}

inline bool page_aligned(const void* p, int64_t page) {
  return reinterpret_cast<uintptr_t>(p) % static_cast<uint64_t>(page) == 0;
}

}  // namespace image_test

#endif  // RESOURCES_IMAGE_TEST_UTIL_H_
