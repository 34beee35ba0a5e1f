// PNG decoding from and encoding to memory through the PNG library, with
// conversion between the file's channel layout and the requested one.
// Damaged data and unsupported layouts raise std::runtime_error.
#ifndef BASE_PNG_CODEC_H_
#define BASE_PNG_CODEC_H_

#include "base/image.h"

class PNGCodec {
 public:
  // Decodes `size` bytes at `data` into a new image of `format` with rows
  // aligned to `alignment` (at least 1). Native gives the file's own layout.
  // Conversions: RGBA to gray or RGB, RGB to gray or RGBA (alpha 255), gray
  // to RGB or RGBA; gray uses the BT.601 luma weights. Throws
  // "PNGCodec: Unhandled format {}" (not logged) for a pair outside these,
  // and for any request of a gray-with-alpha file (with 0). Files that are
  // not 8 bits per sample, palette files, and interlaced files that need a
  // conversion are refused the same way. A library error (damaged data, a
  // read past the end) is logged and raised with the library's message.
  static Image<unsigned char> decompress(unsigned char* data,
                                         unsigned long size,
                                         ImageFormat format,
                                         int alignment);

  // Encodes the image (colour type from its channel count: 1 gray, 2 gray
  // with alpha, 3 RGB, 4 RGBA) into a buffer from malloc that the caller
  // frees with free(); *out_size is its exact length. On a library error
  // *out_data is null, *out_size 0 and std::runtime_error is raised.
  static void compress(Image<unsigned char>& image,
                       unsigned char** out_data,
                       unsigned long* out_size);
};

#endif  // BASE_PNG_CODEC_H_
