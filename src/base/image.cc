/*
 * Maps image layouts to sample counts, converts RGB rows to gray, and manages Image's page-aligned
 * pixel buffer. allocate derives channels and the padded row stride from the format, rejects sizes
 * that do not fit an int, and takes height × stride bytes. reset frees the buffer, and a move
 * hands the buffer over by nulling the source's pointer. The template is compiled here for 8-bit,
 * 16-bit and float samples.
 */
#include "base/image.h"

#include <climits>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/alloc.h"
#include "base/error.h"
#include "base/gadget/sysctl.h"

int format_channels(ImageFormat format) {
  switch (format) {
    case kImageFormatGray:
      return 1;
    case kImageFormatRGB:
      return 3;
    case kImageFormatRGBA:
      return 4;
    default:
      return 0;
  }
}

ImageFormat channels_format(int channels) {
  switch (channels) {
    case 1:
      return kImageFormatGray;
    case 3:
      return kImageFormatRGB;
    case 4:
      return kImageFormatRGBA;
    default:
      return kImageFormatNone;
  }
}

void rgb_row_to_gray(const unsigned char* __restrict in,
                     int step,
                     unsigned char* __restrict out,
                     uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, in += step) {
    // The largest possible sum is 255 × 32768, well inside uint32_t, and the shift by 15 keeps the
    // result within 0..255.
    out[x] = static_cast<unsigned char>(
        (9798u * in[0] + 19235u * in[1] + 3735u * in[2]) >> 15);
  }
}

int image_stride(uint32_t width, int channels, int alignment) {
  // Unsigned arithmetic wraps where int would overflow; callers check the
  // range first.
  const int t = static_cast<int>(static_cast<uint32_t>(alignment) +
                                 static_cast<uint32_t>(channels) * width - 1u);
  // Subtracting the remainder rounds the padded sum down to a multiple of alignment. For example,
  // width 10, 3 channels and alignment 4 give t = 33 and a stride of 32.
  return t - t % alignment;
}

template <typename T>
Image<T>::Image(Image&& other) noexcept
    : width(other.width),
      height(other.height),
      channels(other.channels),
      format(other.format),
      alignment(other.alignment),
      stride(other.stride),
      data(std::exchange(other.data, nullptr)) {}

template <typename T>
Image<T>& Image<T>::operator=(Image&& other) noexcept {
  // Self-assignment is skipped, because reset would free the buffer that is about to be taken.
  if (this != &other) {
    reset();
    width = other.width;
    height = other.height;
    channels = other.channels;
    format = other.format;
    alignment = other.alignment;
    stride = other.stride;
    data = std::exchange(other.data, nullptr);
  }
  return *this;
}

template <typename T>
Image<T>::~Image() {
  reset();
}

template <typename T>
void Image<T>::reset() {
  if (data != nullptr) {
    base::aligned_free(data);
    data = nullptr;
  }
}

template <typename T>
void Image<T>::allocate(uint32_t new_width,
                        uint32_t new_height,
                        ImageFormat new_format,
                        int new_alignment) {
  // The old buffer is freed first and the new fields are set before any check, so a throw leaves
  // the requested sizes in place with data null.
  reset();
  width = new_width;
  height = new_height;
  format = new_format;
  channels = static_cast<uint32_t>(format_channels(new_format));
  alignment = new_alignment;
  stride = 0;
  if (new_alignment < 1) {
    base::throw_error("src/base/image", 96, "Invalid image row alignment {}",
                      new_alignment);
  }
  // Row and buffer sizes are int quantities; refuse what does not fit
  // rather than let them wrap.
  const int64_t row = int64_t{channels} * new_width;
  const int64_t padded = row + new_alignment - 1;
  const int64_t bytes = (padded - padded % new_alignment) * new_height;
  if (row > INT_MAX || padded > INT_MAX || bytes > INT_MAX) {
    base::throw_error("src/base/image", 104,
                      "Image of {}x{} with {} channels is too large", new_width,
                      new_height, channels);
  }
  stride = image_stride(new_width, static_cast<int>(channels), new_alignment);
  // The stride equals the rounded row checked above, so height × stride is the bounded byte count.
  // A format with no channels gives stride 0 and a size of 0.
  const int size = static_cast<int>(new_height) * stride;
  data = static_cast<T*>(
      base::detail::aligned_alloc(static_cast<unsigned long>(size),
                                  static_cast<unsigned long>(page_size())));
  if (data == nullptr) {
    base::throw_error("src/base/image", 112,
                      "Unable to allocate {} bytes for a {}x{} image", size,
                      new_width, new_height);
  }
}

template <typename T>
T Image<T>::maximum() const {
  if constexpr (std::is_floating_point_v<T>) {
    // Floating-point samples are normalized, so their full scale is 1 rather than the type's
    // largest value.
    return T{1};
  } else {
    return std::numeric_limits<T>::max();
  }
}

template struct Image<unsigned char>;
template struct Image<unsigned short>;
template struct Image<float>;
