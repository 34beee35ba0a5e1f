// Checks shared by the image fuzz targets.
#ifndef FUZZ_IMAGE_CHECK_H_
#define FUZZ_IMAGE_CHECK_H_

#include <cstddef>
#include <cstdint>

#include "base/image.h"

// Reads every sample of the last row: a decoded image's buffer must hold
// them all, and the sanitizer faults when it does not.
inline void touch_last_row(const Image<unsigned char>& image) {
  if (image.data == nullptr || image.height == 0) {
    return;
  }
  const unsigned char* last =
      image.data + static_cast<size_t>(image.height - 1) * image.stride;
  volatile unsigned sum = 0;
  for (uint32_t i = 0; i < image.width * image.channels; ++i) {
    sum = sum + last[i];
  }
}

#endif  // FUZZ_IMAGE_CHECK_H_
