// Pixel buffers with rows at a caller-chosen alignment and storage starting
// on a memory page, and the channel layouts they hold. Only 8-bit images are
// decoded and encoded (see jpeg_codec.h and png_codec.h).
#ifndef BASE_IMAGE_H_
#define BASE_IMAGE_H_

#include <cstdint>

// The channel layout of an image's samples.
enum ImageFormat : int {
  kImageFormatNone = 0,
  // A request for the layout stored in the file; decoders replace it by a
  // concrete layout.
  kImageFormatNative = 1,
  kImageFormatGray = 2,
  kImageFormatRGB = 3,
  kImageFormatRGBA = 4,
};

// Samples per pixel: gray 1, RGB 3, RGBA 4, every other value 0.
int format_channels(ImageFormat format);

// The layout with `channels` samples: 1 gray, 3 RGB, 4 RGBA; every other
// count (2, gray with alpha, included) gives kImageFormatNone.
ImageFormat channels_format(int channels);

// Gray samples for `width` pixels whose red, green and blue samples start
// every `step` bytes at `in` (3 for RGB, 4 for RGBA; alpha is ignored): the
// BT.601 luma weights in units of 1/32768 (9798, 19235, 3735, summing to
// 32768), truncated. The rows must not overlap.
void rgb_row_to_gray(const unsigned char* in,
                     int step,
                     unsigned char* out,
                     uint32_t width);

// Bytes from one row to the next: width × channels rounded up to a multiple
// of `alignment` (at least 1), in int arithmetic.
int image_stride(uint32_t width, int channels, int alignment);

// Rows top to bottom, each `stride` bytes apart; the samples of a pixel are
// adjacent in the order of the format's name. Bytes of a row beyond
// width × channels are never written. The image owns `data` (from
// base::detail::aligned_alloc) and frees it when destroyed; it can be moved
// but not copied.
template <typename T>
struct Image {
  Image() = default;
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image();

  // Fills the fields for a width × height image of `format` and allocates
  // height × stride bytes aligned to the page size. Throws
  // std::runtime_error (logged) when the size does not fit in an int or the
  // memory cannot be had; the image is then left without data.
  void allocate(uint32_t width,
                uint32_t height,
                ImageFormat format,
                int alignment);

  // Frees the buffer, if any.
  void reset();

  // The largest sample value: 255, 65535 or 1.0f.
  T maximum() const;

  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  ImageFormat format = kImageFormatNone;
  int alignment = 1;
  int stride = 0;
  T* data = nullptr;
};

extern template struct Image<unsigned char>;
extern template struct Image<unsigned short>;
extern template struct Image<float>;

#endif  // BASE_IMAGE_H_
