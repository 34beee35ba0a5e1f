#include "base/png_codec.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <png.h>

#include "base/error.h"
#include "base/logging.h"
#include "base/string_util.h"

// The library reports fatal errors by calling the error callback and then
// jumping back to a recovery point (setjmp). Each call into the library
// runs inside one of the small functions below that set that point; they
// hold no object with a destructor, and no C++ exception passes through the
// library's frames. The owning C++ code then logs the error and raises it.

namespace {

// The read state handed to the library as its I/O pointer.
struct PngMemorySource {
  const unsigned char* data;
  uint32_t size;
  // Offset of the next byte to hand out.
  uint32_t position;
};

// The write state handed to the library as its I/O pointer.
struct PngMemorySink {
  unsigned char* buffer;
  uint32_t capacity;
  uint32_t used;
};

// Where the error callback leaves the library's message.
struct PngErrorState {
  char message[256];
};

// Called by the library for every read of `length` bytes; a read past the
// end of the data is a fatal error, and no byte past it is touched.
void png_read_data(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngMemorySource*>(png_get_io_ptr(png));
  if (length > source->size - source->position)
    png_error(png, "Read beyond end of PNG data");
  memcpy(out, source->data + source->position, length);
  source->position += static_cast<uint32_t>(length);
}

// Called by the library for every write: appends to the buffer, at least
// doubling it when it is too small.
void png_write_data(png_structp png, png_bytep bytes, size_t length) {
  auto* sink = static_cast<PngMemorySink*>(png_get_io_ptr(png));
  if (sink->used + length > sink->capacity) {
    const uint32_t doubled = sink->capacity * 2;
    const uint32_t needed = (sink->used + static_cast<uint32_t>(length)) * 2;
    const uint32_t capacity = doubled > needed ? doubled : needed;
    auto* grown = static_cast<unsigned char*>(realloc(sink->buffer, capacity));
    if (grown == nullptr)
      png_error(png, "Out of memory for PNG data");
    sink->buffer = grown;
    sink->capacity = capacity;
  }
  memcpy(sink->buffer + sink->used, bytes, length);
  sink->used += static_cast<uint32_t>(length);
}

// Called when the library flushes its output; the buffer needs nothing.
void png_flush_data(png_structp) {}

// Called for a fatal library error; must not return to the library. Keeps
// the message and jumps to the recovery point, after which the codec logs
// it and raises it (throw_library_error).
void png_error_fn(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngErrorState*>(png_get_error_ptr(png));
  if (error != nullptr)
    snprintf(error->message, sizeof(error->message), "%s", message);
  png_longjmp(png, 1);
}

// Called for a library warning; the library goes on afterwards.
void png_warning_fn(png_structp, png_const_charp message) {
  logging::LogMessage("src/base/png_codec", 41, logging::kLogInfo).stream()
      << escape_control_bytes(message);
}

enum Conversion {
  kConvertNone,
  kConvertRGBAToGray,
  kConvertRGBAToRGB,
  kConvertRGBToGray,
  kConvertRGBToRGBA,
  kConvertGrayToRGB,
  kConvertGrayToRGBA,
};

Conversion pick_conversion(ImageFormat native, ImageFormat effective) {
  if (native == kImageFormatRGBA && effective == kImageFormatGray)
    return kConvertRGBAToGray;
  if (native == kImageFormatRGBA && effective == kImageFormatRGB)
    return kConvertRGBAToRGB;
  if (native == kImageFormatRGB && effective == kImageFormatGray)
    return kConvertRGBToGray;
  if (native == kImageFormatRGB && effective == kImageFormatRGBA)
    return kConvertRGBToRGBA;
  if (native == kImageFormatGray && effective == kImageFormatRGB)
    return kConvertGrayToRGB;
  if (native == kImageFormatGray && effective == kImageFormatRGBA)
    return kConvertGrayToRGBA;
  return kConvertNone;
}

void convert_row(Conversion conversion,
                 const unsigned char* in,
                 unsigned char* out,
                 uint32_t width) {
  switch (conversion) {
    case kConvertRGBAToGray:
      rgb_row_to_gray(in, 4, out, width);
      break;
    case kConvertRGBAToRGB:
      for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
      break;
    case kConvertRGBToGray:
      rgb_row_to_gray(in, 3, out, width);
      break;
    case kConvertRGBToRGBA:
      for (uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      }
      break;
    case kConvertGrayToRGB:
      for (uint32_t x = 0; x < width; ++x, out += 3)
        out[0] = out[1] = out[2] = in[x];
      break;
    case kConvertGrayToRGBA:
      for (uint32_t x = 0; x < width; ++x, out += 4) {
        out[0] = out[1] = out[2] = in[x];
        out[3] = 255;
      }
      break;
    case kConvertNone:
      break;
  }
}

// Logs the library's fatal error at ERROR and raises it as a LoggedError.
[[noreturn]] void throw_library_error(const PngErrorState& error) {
  base::throw_error("src/base/png_codec", 35,
                    escape_control_bytes(error.message));
}

[[noreturn]] void throw_unhandled_format(int format) {
  throw std::runtime_error(
      fmt::format("PNGCodec: Unhandled format {}", format));
}

// Everything one decode holds; trivially destructible, so that the
// recovery point may jump over frames that use it.
struct PngReadState {
  png_structp png;
  png_infop info;
  PngMemorySource source;
  PngErrorState error;
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int color_type;
  int interlace;
  int channels;
  // The row pointers of a direct decode, or the one row of a conversion.
  png_bytep* rows;
  unsigned char* row;
};

// Owns the library structures and buffers of one decode.
class PngReader {
 public:
  PngReader(const unsigned char* data, unsigned long size) : state_() {
    state_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                        nullptr);
    if (state_.png == nullptr)
      throw std::runtime_error("PNGCodec: Unable to create a PNG reader");
    state_.info = png_create_info_struct(state_.png);
    if (state_.info == nullptr) {
      png_destroy_read_struct(&state_.png, nullptr, nullptr);
      throw std::runtime_error("PNGCodec: Unable to create a PNG reader");
    }
    png_set_error_fn(state_.png, &state_.error, png_error_fn, png_warning_fn);
    // Skip every ancillary chunk but tRNS, and unknown chunks, unread: the
    // codec uses none of them, and the library would otherwise allocate
    // and clear a buffer of whatever length a text chunk claims before
    // finding that the data is shorter.
    png_set_keep_unknown_chunks(state_.png, PNG_HANDLE_CHUNK_NEVER, nullptr,
                                -1);
    state_.source.data = data;
    state_.source.size = static_cast<uint32_t>(size);
    state_.source.position = 0;
    png_set_read_fn(state_.png, &state_.source, png_read_data);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() {
    ::free(state_.rows);
    ::free(state_.row);
    png_destroy_read_struct(&state_.png, &state_.info, nullptr);
  }

  PngReadState* state() { return &state_; }

 private:
  PngReadState state_;
};

// Reads the header; false after a library error.
bool read_header(PngReadState* s) {
  if (setjmp(png_jmpbuf(s->png)))
    return false;
  png_read_info(s->png, s->info);
  png_get_IHDR(s->png, s->info, &s->width, &s->height, &s->bit_depth,
               &s->color_type, &s->interlace, nullptr, nullptr);
  s->channels = png_get_channels(s->png, s->info);
  png_read_update_info(s->png, s->info);
  return true;
}

void read_converted_rows(PngReadState* s,
                         Conversion conversion,
                         unsigned char* data,
                         int stride) {
  for (png_uint_32 y = 0; y < s->height; ++y) {
    png_read_row(s->png, s->row, nullptr);
    convert_row(conversion, s->row, data + static_cast<size_t>(y) * stride,
                s->width);
  }
}

// Reads the pixels, straight into the rows or converted row by row, and the
// chunks after them; false after a library error.
bool read_pixels(PngReadState* s,
                 Conversion conversion,
                 unsigned char* data,
                 int stride) {
  if (setjmp(png_jmpbuf(s->png)))
    return false;
  if (conversion == kConvertNone) {
    png_read_image(s->png, s->rows);
  } else {
    read_converted_rows(s, conversion, data, stride);
  }
  png_read_end(s->png, s->info);
  return true;
}

// Everything one encode holds; trivially destructible as above.
struct PngWriteState {
  png_structp png;
  png_infop info;
  PngMemorySink sink;
  PngErrorState error;
  png_bytep* rows;
};

class PngWriter {
 public:
  PngWriter() : state_() {
    state_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                         nullptr, nullptr);
    if (state_.png == nullptr)
      throw std::runtime_error("PNGCodec: Unable to create a PNG writer");
    state_.info = png_create_info_struct(state_.png);
    if (state_.info == nullptr) {
      png_destroy_write_struct(&state_.png, nullptr);
      throw std::runtime_error("PNGCodec: Unable to create a PNG writer");
    }
    png_set_error_fn(state_.png, &state_.error, png_error_fn, png_warning_fn);
  }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  ~PngWriter() {
    ::free(state_.rows);
    ::free(state_.sink.buffer);
    png_destroy_write_struct(&state_.png, &state_.info);
  }

  PngWriteState* state() { return &state_; }

  // Hands the encoded buffer over to the caller.
  unsigned char* release_buffer() {
    unsigned char* buffer = state_.sink.buffer;
    state_.sink.buffer = nullptr;
    return buffer;
  }

 private:
  PngWriteState state_;
};

// Writes header, rows and end; false after a library error.
bool write_png(PngWriteState* s,
               png_uint_32 width,
               png_uint_32 height,
               int color_type) {
  if (setjmp(png_jmpbuf(s->png)))
    return false;
  png_set_IHDR(s->png, s->info, width, height, 8, color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s->png, s->info);
  png_write_image(s->png, s->rows);
  png_write_end(s->png, s->info);
  return true;
}

}  // namespace

Image<unsigned char> PNGCodec::decompress(unsigned char* data,
                                          unsigned long size,
                                          ImageFormat format,
                                          int alignment) {
  PngReader reader(data, size);
  PngReadState* s = reader.state();
  if (!read_header(s))
    throw_library_error(s->error);

  const ImageFormat native = channels_format(s->channels);
  const ImageFormat effective = format == kImageFormatNative ? native : format;
  Image<unsigned char> image;
  image.allocate(s->width, s->height, effective, alignment);

  if (native == kImageFormatNone)
    throw_unhandled_format(kImageFormatNone);
  // Without library transformations only 8-bit samples of the file's own
  // colour match the image's rows; a palette file holds indices.
  if (s->color_type == PNG_COLOR_TYPE_PALETTE) {
    throw std::runtime_error(
        fmt::format("PNGCodec: Unhandled colour type {}", s->color_type));
  }
  if (s->bit_depth != 8) {
    throw std::runtime_error(
        fmt::format("PNGCodec: Unhandled bit depth {}", s->bit_depth));
  }

  Conversion conversion = kConvertNone;
  if (effective == native) {
    s->rows = static_cast<png_bytep*>(
        malloc(sizeof(png_bytep) * (s->height ? s->height : 1)));
    if (s->rows == nullptr)
      throw std::runtime_error("PNGCodec: Out of memory for row pointers");
    for (png_uint_32 y = 0; y < s->height; ++y) {
      s->rows[y] = image.data + static_cast<size_t>(y) * image.stride;
    }
  } else {
    conversion = pick_conversion(native, effective);
    if (conversion == kConvertNone)
      throw_unhandled_format(effective);
    // Row by row reading does not gather the passes of an interlaced file.
    if (s->interlace != PNG_INTERLACE_NONE) {
      throw std::runtime_error(fmt::format(
          "PNGCodec: Unhandled conversion of an interlaced image to format {}",
          static_cast<int>(effective)));
    }
    s->row = static_cast<unsigned char*>(
        malloc(static_cast<size_t>(s->channels) * s->width));
    if (s->row == nullptr)
      throw std::runtime_error("PNGCodec: Out of memory for a row");
  }

  if (!read_pixels(s, conversion, image.data, image.stride)) {
    throw_library_error(s->error);
  }
  return image;
}

void PNGCodec::compress(Image<unsigned char>& image,
                        unsigned char** out_data,
                        unsigned long* out_size) {
  PngWriter writer;
  PngWriteState* s = writer.state();

  // Half the raw size, at least 64 KiB.
  const int q =
      static_cast<int>(image.height * image.width * image.channels) / 2;
  const uint32_t capacity =
      static_cast<uint32_t>(q) >= 65537 ? static_cast<uint32_t>(q) : 65536;
  *out_size = capacity;
  *out_data = static_cast<unsigned char*>(malloc(capacity));
  s->sink.buffer = *out_data;
  s->sink.capacity = capacity;
  s->sink.used = 0;
  if (s->sink.buffer == nullptr) {
    *out_size = 0;
    throw std::runtime_error("PNGCodec: Out of memory for PNG data");
  }
  png_set_write_fn(s->png, &s->sink, png_write_data, png_flush_data);

  int color_type = PNG_COLOR_TYPE_RGB;
  switch (image.channels) {
    case 0:
      // Rows without samples would be read as RGB past their end.
      *out_data = nullptr;
      *out_size = 0;
      throw_unhandled_format(image.format);
    case 1:
      color_type = PNG_COLOR_TYPE_GRAY;
      break;
    case 2:
      color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
      break;
    case 3:
      color_type = PNG_COLOR_TYPE_RGB;
      break;
    case 4:
      color_type = PNG_COLOR_TYPE_RGB_ALPHA;
      break;
    default:
      // Any other count: RGB over the first 3 × width bytes of each row.
      break;
  }

  s->rows = static_cast<png_bytep*>(
      malloc(sizeof(png_bytep) * (image.height ? image.height : 1)));
  if (s->rows == nullptr) {
    *out_data = nullptr;
    *out_size = 0;
    throw std::runtime_error("PNGCodec: Out of memory for row pointers");
  }
  for (uint32_t y = 0; y < image.height; ++y) {
    s->rows[y] = image.data + static_cast<size_t>(y) * image.stride;
  }

  if (!write_png(s, image.width, image.height, color_type)) {
    *out_data = nullptr;
    *out_size = 0;
    throw_library_error(s->error);
  }
  *out_size = s->sink.used;
  *out_data = writer.release_buffer();
}
