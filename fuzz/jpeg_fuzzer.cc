// Decodes fuzzed bytes, straight from memory, as JPEG data, then encodes
// what decoded. Fatal library errors raise JPEGCodec::FatalError here in
// place of ending the process, and a pixel buffer too large for an int
// raises std::runtime_error; anything else (a crash, a sanitizer report, a
// leak, an encoding that is not a whole JPEG stream) is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/image.h"
#include "base/jpeg_codec.h"
#include "base/logging.h"
#include "image_check.h"

namespace {

// The JPEG library is not instrumented, so the sanitizers miss its reads.
// Each input is copied to end just before a page that cannot be read, and
// a read past its end faults. Longer inputs are skipped.
constexpr size_t kMaxInput = size_t{1} << 20;
unsigned char* g_input_end = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JPEGCodec::set_fatal_errors(JPEGCodec::FatalErrors::kThrow);
  // An image too large to allocate logs at ERROR; keep the output quiet.
  logging::SetMinLogLevel(logging::kLogFatal + 1);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* region = mmap(nullptr, kMaxInput + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED)
    abort();
  g_input_end = static_cast<unsigned char*>(region) + kMaxInput;
  if (mprotect(g_input_end, page, PROT_NONE) != 0)
    abort();
  return 0;
}

namespace {

// Decoding costs about width × height per scan, however short the data:
// the library fills what is missing. Inputs that may ask for more than this
// many pixel passes are skipped, so that the target stays fast and a slow
// input is a real finding.
constexpr uint64_t kPixelBudget = uint64_t{1} << 20;

// Whether the frame headers and scan count the library could find in
// `bytes` keep the decode within the budget. Every frame header starts with
// 0xFF and a marker 0xC0 to 0xCF other than DHT (0xC4), JPG (0xC8) and DAC
// (0xCC); every scan with 0xFF 0xDA. Past the end the source manager feeds
// 0xFF 0xD9 pairs, so a header cut short could name any size.
bool within_budget(const unsigned char* bytes, size_t size) {
  uint64_t pixels = 1;
  uint64_t scans = 1;
  for (size_t i = 0; i + 1 < size; ++i) {
    if (bytes[i] != 0xFF)
      continue;
    const unsigned char marker = bytes[i + 1];
    if (marker == 0xDA) {
      ++scans;
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
               marker != 0xC8 && marker != 0xCC) {
      // Length (2), precision (1), height (2), width (2).
      if (i + 9 > size)
        return false;
      const uint64_t height = (bytes[i + 5] << 8) | bytes[i + 6];
      const uint64_t width = (bytes[i + 7] << 8) | bytes[i + 8];
      if (height * width > pixels)
        pixels = height * width;
    }
  }
  return pixels * scans <= kPixelBudget;
}

// Decodes in `format`; an image without data when the decode raised.
Image<unsigned char> decode(unsigned char* bytes,
                            size_t size,
                            ImageFormat format,
                            int alignment) {
  try {
    Image<unsigned char> image =
        JPEGCodec::decompress(bytes, size, format, alignment);
    touch_last_row(image);
    return image;
  } catch (const std::runtime_error&) {
    return {};
  }
}

// Encodes `image`; the output must be exactly one JPEG stream, from its
// start-of-image marker to its end-of-image marker.
void encode(Image<unsigned char>& image, int quality) {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  JPEGCodec::compress(image, &data, &size, quality);
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 ||
      data[size - 2] != 0xFF || data[size - 1] != 0xD9)
    abort();
  free(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput || !within_budget(data, size))
    return 0;
  unsigned char* bytes = g_input_end - size;
  if (size > 0)
    memcpy(bytes, data, size);
  static const int kAlignments[] = {1, 3, 16};
  const int alignment = kAlignments[size % 3];
  // Most fuzzed input fails in the header, the same way in every layout,
  // so the others are tried only on data that decodes.
  Image<unsigned char> rgb = decode(bytes, size, kImageFormatNative, alignment);
  if (rgb.data == nullptr)
    return 0;
  Image<unsigned char> gray = decode(bytes, size, kImageFormatGray, alignment);
  decode(bytes, size, kImageFormatRGBA, alignment);
  // A layout the codec does not write fails after the image is allocated;
  // now and then, as it costs a whole decode.
  if (size % 8 == 0)
    decode(bytes, size,
           size % 16 == 0 ? kImageFormatNone : static_cast<ImageFormat>(5),
           alignment);

  const int quality = static_cast<int>(size % 101);
  if (rgb.width > 0 && rgb.height > 0)
    encode(rgb, quality);
  if (gray.data != nullptr && gray.width > 0 && gray.height > 0)
    encode(gray, quality);
  return 0;
}
