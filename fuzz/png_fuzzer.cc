// Decodes fuzzed bytes, straight from memory, as PNG data in the requested
// formats with a few row alignments. A decode either gives an image or
// raises std::runtime_error; anything else (a crash, a sanitizer report, a
// leak) is a finding.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "base/image.h"
#include "base/logging.h"
#include "base/png_codec.h"
#include "image_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every damaged input logs at ERROR; keep the output quiet.
  logging::SetMinLogLevel(logging::kLogFatal + 1);
  return 0;
}

namespace {

// Decodes in `format`; false when the decode raised.
bool decode(const std::vector<unsigned char>& bytes, int format, int alignment) {
  try {
    Image<unsigned char> image = PNGCodec::decompress(
        const_cast<unsigned char*>(bytes.data()), bytes.size(),
        static_cast<ImageFormat>(format), alignment);
    touch_last_row(image);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is caught.
  std::vector<unsigned char> bytes(data, data + size);
  static const int kAlignments[] = {1, 3, 16};
  const int alignment = kAlignments[size % 3];
  // The file's own layout first. Data that fails there (most fuzzed input)
  // fails the same way in the other layouts up to the conversion, and a
  // raise costs more than a short decode under the sanitizers, so it is
  // tried in one other layout only, picked by the size; data that decodes
  // is tried in every layout, none (0) and one past RGBA (5) included.
  if (!decode(bytes, kImageFormatNative, alignment)) {
    const int others[] = {0, 2, 3, 4, 5};
    decode(bytes, others[size % std::size(others)], alignment);
    return 0;
  }
  for (int format = 0; format <= 5; ++format) {
    if (format != kImageFormatNative)
      decode(bytes, format, alignment);
  }
  return 0;
}
