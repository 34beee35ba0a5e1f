// JPEG decoding from and encoding to memory through the JPEG library. The
// library's standard error handling is kept: a fatal library error prints
// its message on standard error and ends the process with status 1.
#ifndef BASE_JPEG_CODEC_H_
#define BASE_JPEG_CODEC_H_

#include <stdexcept>

#include "base/image.h"

class JPEGCodec {
 public:
  // What a fatal library error does. kExit, the default, is the library's
  // own handling. kThrow, for tests and fuzzing only, raises FatalError
  // with the library's message instead, once the call has released the
  // library object, the image and the output buffer (*out_data is then
  // null and *out_size 0). Warnings are printed either way. The mode is
  // process-wide and read when a call starts.
  enum class FatalErrors { kExit, kThrow };
  static void set_fatal_errors(FatalErrors mode);

  class FatalError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Decodes `size` bytes at `data` into a new image of `format` (native
  // gives RGB) with rows aligned to `alignment` (at least 1). Gray output is
  // converted from RGB with the BT.601 luma weights. Data that ends early
  // prints "Premature end of JPEG file" once and still gives an image of the
  // full size. A format other than native, gray, RGB or RGBA is a fatal
  // library error ("Application transferred too few scanlines").
  static Image<unsigned char> decompress(unsigned char* data,
                                         unsigned long size,
                                         ImageFormat format,
                                         int alignment);

  // Encodes a gray, RGB or RGBA image at `quality` (0 to 100) into a buffer
  // from malloc that the caller frees with free(); *out_size is its exact
  // length.
  static void compress(Image<unsigned char>& image,
                       unsigned char** out_data,
                       unsigned long* out_size,
                       int quality);
};

#endif  // BASE_JPEG_CODEC_H_
