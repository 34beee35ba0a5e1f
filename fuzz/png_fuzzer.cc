// Decodes fuzzed bytes as PNG data with every requested format and a few row
// alignments. A decode either gives an image or raises std::runtime_error;
// anything else (a crash, a sanitizer report, a leak) is a finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/image.h"
#include "base/logging.h"
#include "base/png_codec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every damaged input logs at ERROR; keep the output quiet.
  logging::SetMinLogLevel(logging::kLogFatal + 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is caught.
  std::vector<unsigned char> bytes(data, data + size);
  static const int kAlignments[] = {1, 3, 16};
  const int alignment = kAlignments[size % 3];
  for (int format = 0; format <= 5; ++format) {
    try {
      Image<unsigned char> image =
          PNGCodec::decompress(bytes.data(), bytes.size(),
                               static_cast<ImageFormat>(format), alignment);
      // Touch the last row's samples: the buffer must hold them all.
      if (image.data != nullptr && image.height > 0) {
        const unsigned char* last =
            image.data + static_cast<size_t>(image.height - 1) * image.stride;
        volatile unsigned sum = 0;
        for (uint32_t i = 0; i < image.width * image.channels; ++i)
          sum = sum + last[i];
      }
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
