// JPEG and PNG decoding and encoding of a generated 1920 × 1080 photo-like
// picture through JPEGCodec and PNGCodec, each beside a plain loop over the
// same bytes with the library used directly, so that the codecs' overhead
// shows in one run.
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include "base/image.h"
#include "base/jpeg_codec.h"
#include "base/png_codec.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kQuality = 90;

// Smooth gradients, a few soft discs and mild grain: compresses like a
// photograph, unlike flat colour or pure noise.
Image<unsigned char> make_photo(ImageFormat format) {
  Image<unsigned char> image;
  image.allocate(kWidth, kHeight, format, 1);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < kHeight; ++y) {
    unsigned char* row = image.data + static_cast<size_t>(y) * image.stride;
    for (uint32_t x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed >> 29) - 4;
      const double fx = x / static_cast<double>(kWidth);
      const double fy = y / static_cast<double>(kHeight);
      double r = 90 + 120 * fx + 30 * std::sin(fy * 9);
      double g = 60 + 140 * fy + 25 * std::cos(fx * 7);
      double b = 150 - 80 * fx * fy + 40 * std::sin((fx + fy) * 5);
      for (int k = 0; k < 3; ++k) {
        const double cx = 0.2 + 0.3 * k;
        const double cy = 0.3 + 0.2 * k;
        const double d = std::hypot(fx - cx, (fy - cy) * 0.56);
        if (d < 0.12) {
          const double w = 1 - d / 0.12;
          r += 60 * w * (k == 0);
          g += 60 * w * (k == 1);
          b += 60 * w * (k == 2);
        }
      }
      const double rgb[3] = {r, g, b};
      for (uint32_t c = 0; c < image.channels; ++c) {
        const double v = c < 3 ? rgb[c] + grain : 255 - 40 * fy;
        row[x * image.channels + c] = static_cast<unsigned char>(v < 0     ? 0
                                                                 : v > 255 ? 255
                                                                           : v);
      }
    }
  }
  return image;
}

struct MallocBuffer {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  ~MallocBuffer() { free(data); }
};

// --- The libraries used directly ----------------------------------------

void library_jpeg_decode(const std::vector<unsigned char>& bytes,
                         J_COLOR_SPACE space,
                         int channels) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = space;
  jpeg_start_decompress(&cinfo);
  const size_t stride = static_cast<size_t>(cinfo.output_width) * channels;
  std::unique_ptr<unsigned char, decltype(&free)> pixels(
      static_cast<unsigned char*>(aligned_alloc(
          4096, (stride * cinfo.output_height + 4095) & ~size_t{4095})),
      &free);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.get() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  benchmark::DoNotOptimize(pixels.get());
}

void library_jpeg_encode(const Image<unsigned char>& image, MallocBuffer* out) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out->data, &out->size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = static_cast<int>(image.channels);
  cinfo.in_color_space = image.channels == 4 ? JCS_EXT_RGBA : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row =
        image.data + static_cast<size_t>(cinfo.next_scanline) * image.stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
}

struct MemoryReader {
  const unsigned char* data;
  size_t size;
  size_t position;
};

void read_memory(png_structp png, png_bytep out, size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->position)
    png_error(png, "read past end");
  memcpy(out, reader->data + reader->position, length);
  reader->position += length;
}

void write_memory(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void library_png_decode(const std::vector<unsigned char>& bytes) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{bytes.data(), bytes.size(), 0};
  unsigned char* pixels = nullptr;
  png_bytep* rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    free(rows);
    free(pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_read_fn(png, &reader, read_memory);
  png_read_info(png, info);
  png_read_update_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  pixels = static_cast<unsigned char*>(
      aligned_alloc(4096, (stride * height + 4095) & ~size_t{4095}));
  rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * height));
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = pixels + y * stride;
  png_read_image(png, rows);
  png_read_end(png, info);
  benchmark::DoNotOptimize(pixels);
  free(rows);
  free(pixels);
  png_destroy_read_struct(&png, &info, nullptr);
}

void library_png_encode(const Image<unsigned char>& image,
                        std::vector<unsigned char>* out) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(image.height);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return;
  }
  png_set_write_fn(png, out, write_memory, nullptr);
  png_set_IHDR(
      png, info, image.width, image.height, 8,
      image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
      PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
      PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y)
    rows[y] = image.data + static_cast<size_t>(y) * image.stride;
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
}

// --- Shared inputs --------------------------------------------------------

struct Inputs {
  Image<unsigned char> rgb = make_photo(kImageFormatRGB);
  Image<unsigned char> rgba = make_photo(kImageFormatRGBA);
  std::vector<unsigned char> jpeg;
  std::vector<unsigned char> png_rgb;
  std::vector<unsigned char> png_rgba;

  Inputs() {
    MallocBuffer encoded;
    library_jpeg_encode(rgb, &encoded);
    jpeg.assign(encoded.data, encoded.data + encoded.size);
    library_png_encode(rgb, &png_rgb);
    library_png_encode(rgba, &png_rgba);
  }

  const Image<unsigned char>& image(ImageFormat format) const {
    return format == kImageFormatRGBA ? rgba : rgb;
  }
  const std::vector<unsigned char>& png(ImageFormat format) const {
    return format == kImageFormatRGBA ? png_rgba : png_rgb;
  }
};

const Inputs& inputs() {
  static const Inputs* made = new Inputs;
  return *made;
}

ImageFormat format_arg(const benchmark::State& state) {
  return static_cast<ImageFormat>(state.range(0));
}

void set_label(benchmark::State& state, size_t bytes) {
  state.SetLabel(format_arg(state) == kImageFormatRGBA ? "RGBA" : "RGB");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes));
}

// --- JPEG -----------------------------------------------------------------

void BM_JpegDecode_Codec(benchmark::State& state) {
  std::vector<unsigned char> bytes = inputs().jpeg;
  const ImageFormat format = format_arg(state);
  for (auto _ : state) {
    Image<unsigned char> image =
        JPEGCodec::decompress(bytes.data(), bytes.size(), format, 1);
    benchmark::DoNotOptimize(image.data);
  }
  set_label(state, bytes.size());
}

void BM_JpegDecode_Library(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = inputs().jpeg;
  const bool rgba = format_arg(state) == kImageFormatRGBA;
  for (auto _ : state)
    library_jpeg_decode(bytes, rgba ? JCS_EXT_RGBA : JCS_RGB, rgba ? 4 : 3);
  set_label(state, bytes.size());
}

void BM_JpegEncode_Codec(benchmark::State& state) {
  Image<unsigned char>& image =
      const_cast<Image<unsigned char>&>(inputs().image(format_arg(state)));
  for (auto _ : state) {
    MallocBuffer out;
    JPEGCodec::compress(image, &out.data, &out.size, kQuality);
    benchmark::DoNotOptimize(out.data);
  }
  set_label(state, static_cast<size_t>(image.stride) * image.height);
}

void BM_JpegEncode_Library(benchmark::State& state) {
  const Image<unsigned char>& image = inputs().image(format_arg(state));
  for (auto _ : state) {
    MallocBuffer out;
    library_jpeg_encode(image, &out);
    benchmark::DoNotOptimize(out.data);
  }
  set_label(state, static_cast<size_t>(image.stride) * image.height);
}

// --- PNG ------------------------------------------------------------------

void BM_PngDecode_Codec(benchmark::State& state) {
  const ImageFormat format = format_arg(state);
  std::vector<unsigned char> bytes = inputs().png(format);
  for (auto _ : state) {
    Image<unsigned char> image =
        PNGCodec::decompress(bytes.data(), bytes.size(), format, 1);
    benchmark::DoNotOptimize(image.data);
  }
  set_label(state, bytes.size());
}

void BM_PngDecode_Library(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = inputs().png(format_arg(state));
  for (auto _ : state)
    library_png_decode(bytes);
  set_label(state, bytes.size());
}

void BM_PngEncode_Codec(benchmark::State& state) {
  Image<unsigned char>& image =
      const_cast<Image<unsigned char>&>(inputs().image(format_arg(state)));
  for (auto _ : state) {
    MallocBuffer out;
    PNGCodec::compress(image, &out.data, &out.size);
    benchmark::DoNotOptimize(out.data);
  }
  set_label(state, static_cast<size_t>(image.stride) * image.height);
}

void BM_PngEncode_Library(benchmark::State& state) {
  const Image<unsigned char>& image = inputs().image(format_arg(state));
  for (auto _ : state) {
    std::vector<unsigned char> out;
    library_png_encode(image, &out);
    benchmark::DoNotOptimize(out.data());
  }
  set_label(state, static_cast<size_t>(image.stride) * image.height);
}

// Codec and library side by side for each layout.
#define CODEC_PAIR(name)               \
  BENCHMARK(name##_Codec)              \
      ->Arg(kImageFormatRGB)           \
      ->Arg(kImageFormatRGBA)          \
      ->Unit(benchmark::kMillisecond); \
  BENCHMARK(name##_Library)            \
      ->Arg(kImageFormatRGB)           \
      ->Arg(kImageFormatRGBA)          \
      ->Unit(benchmark::kMillisecond)

CODEC_PAIR(BM_JpegDecode);
CODEC_PAIR(BM_JpegEncode);
CODEC_PAIR(BM_PngDecode);
CODEC_PAIR(BM_PngEncode);

}  // namespace

BENCHMARK_MAIN();
