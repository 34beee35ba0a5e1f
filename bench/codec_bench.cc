// JPEG and PNG decoding and encoding of a generated 1920 × 1080 photo-like
// picture in each layout (gray, RGB, RGBA) through JPEGCodec and PNGCodec,
// each beside the library used directly into an output buffer reused from
// call to call (the reference), and the library with a fresh buffer from
// the C library's allocator on every call (for contrast). The codecs must
// hand out a fresh image or buffer per call; the ratios printed at the end
// show what that costs. Run pinned: taskset -c 2 build/bench/codec_bench
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include "base/image.h"
#include "base/jpeg_codec.h"
#include "base/png_codec.h"
#include "ratio_report.h"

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

// A buffer from the C library's allocator, kept across calls when reused.
struct MallocBuffer {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  MallocBuffer() = default;
  MallocBuffer(const MallocBuffer&) = delete;
  ~MallocBuffer() { free(data); }
};

// Page-aligned pixels from the C library's allocator.
unsigned char* glibc_pixels(size_t bytes) {
  return static_cast<unsigned char*>(
      aligned_alloc(4096, (bytes + 4095) & ~size_t{4095}));
}

// --- The libraries used directly ----------------------------------------

// Where a direct decode puts its pixels: a buffer kept between calls, or
// a fresh one per call.
class Output {
 public:
  explicit Output(bool reused) : reused_(reused) {}
  Output(const Output&) = delete;
  ~Output() { free(kept_); }

  unsigned char* get(size_t bytes) {
    if (!reused_) {
      free(fresh_);
      fresh_ = glibc_pixels(bytes);
      return fresh_;
    }
    if (bytes > kept_size_) {
      free(kept_);
      kept_ = glibc_pixels(bytes);
      kept_size_ = bytes;
    }
    return kept_;
  }
  // Ends one call: a fresh buffer goes back to the allocator.
  void done() {
    free(fresh_);
    fresh_ = nullptr;
  }

 private:
  bool reused_;
  unsigned char* kept_ = nullptr;
  size_t kept_size_ = 0;
  unsigned char* fresh_ = nullptr;
};

// Gray is decoded as RGB and reduced with the codecs' own row conversion,
// the only way to the same pixels, so that both sides run the same loop.
void library_jpeg_decode(const std::vector<unsigned char>& bytes,
                         ImageFormat format,
                         Output* output,
                         std::vector<unsigned char>* rgb_row) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = format == kImageFormatRGBA ? JCS_EXT_RGBA : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const size_t channels = format_channels(format);
  const size_t stride = cinfo.output_width * channels;
  unsigned char* pixels = output->get(stride * cinfo.output_height);
  if (format == kImageFormatGray) {
    // Off 32-byte alignment, so that the library's colour conversion does
    // not write it past the cache (see JPEGCodec::decompress).
    rgb_row->resize(cinfo.output_width * 3 + 32);
    unsigned char* start = rgb_row->data();
    start += (reinterpret_cast<uintptr_t>(start) % 32 == 0) ? 1 : 0;
    while (cinfo.output_scanline < cinfo.output_height) {
      unsigned char* out = pixels + cinfo.output_scanline * stride;
      JSAMPROW row = start;
      jpeg_read_scanlines(&cinfo, &row, 1);
      rgb_row_to_gray(start, 3, out, cinfo.output_width);
    }
  } else {
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels + cinfo.output_scanline * stride;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  benchmark::DoNotOptimize(pixels);
  output->done();
}

// Into `out`: its buffer is used as it is when it is large enough, else the
// library allocates one.
void library_jpeg_encode(const Image<unsigned char>& image, MallocBuffer* out) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out->data, &out->size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = static_cast<int>(image.channels);
  cinfo.in_color_space = image.channels == 4   ? JCS_EXT_RGBA
                         : image.channels == 3 ? JCS_RGB
                                               : JCS_GRAYSCALE;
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

// Reads the rows of the file's own layout straight into the output.
void library_png_decode(const std::vector<unsigned char>& bytes,
                        Output* output,
                        std::vector<png_bytep>* rows) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{bytes.data(), bytes.size(), 0};
  if (setjmp(png_jmpbuf(png))) {
    output->done();
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_read_fn(png, &reader, read_memory);
  png_read_info(png, info);
  png_read_update_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  unsigned char* pixels = output->get(stride * height);
  rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    (*rows)[y] = pixels + y * stride;
  png_read_image(png, rows->data());
  png_read_end(png, info);
  benchmark::DoNotOptimize(pixels);
  output->done();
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
  png_set_IHDR(png, info, image.width, image.height, 8,
               image.channels == 4   ? PNG_COLOR_TYPE_RGB_ALPHA
               : image.channels == 3 ? PNG_COLOR_TYPE_RGB
                                     : PNG_COLOR_TYPE_GRAY,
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

constexpr ImageFormat kFormats[] = {kImageFormatGray, kImageFormatRGB,
                                    kImageFormatRGBA};

const char* format_name(ImageFormat format) {
  return format == kImageFormatGray  ? "gray"
         : format == kImageFormatRGB ? "rgb"
                                     : "rgba";
}

struct Inputs {
  Image<unsigned char> images[3] = {make_photo(kImageFormatGray),
                                    make_photo(kImageFormatRGB),
                                    make_photo(kImageFormatRGBA)};
  std::vector<unsigned char> jpeg;
  std::vector<unsigned char> pngs[3];

  Inputs() {
    MallocBuffer encoded;
    library_jpeg_encode(image(kImageFormatRGB), &encoded);
    jpeg.assign(encoded.data, encoded.data + encoded.size);
    for (int i = 0; i < 3; ++i)
      library_png_encode(images[i], &pngs[i]);
  }

  static int index(ImageFormat format) { return format - kImageFormatGray; }
  Image<unsigned char>& image(ImageFormat format) {
    return images[index(format)];
  }
  const std::vector<unsigned char>& png(ImageFormat format) const {
    return pngs[index(format)];
  }
};

Inputs& inputs() {
  static Inputs* made = new Inputs;
  return *made;
}

// --- Cases ----------------------------------------------------------------

// Minor page faults of the process so far.
long page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Reports the page faults per call, the cost a reused buffer saves.
class FaultCounter {
 public:
  explicit FaultCounter(benchmark::State& state)
      : state_(state), start_(page_faults()) {}
  ~FaultCounter() {
    state_.counters["faults"] = benchmark::Counter(
        static_cast<double>(page_faults() - start_),
        benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long start_;
};

void jpeg_decode_codec(benchmark::State& state, ImageFormat format) {
  std::vector<unsigned char> bytes = inputs().jpeg;
  FaultCounter faults(state);
  for (auto _ : state) {
    Image<unsigned char> image =
        JPEGCodec::decompress(bytes.data(), bytes.size(), format, 1);
    benchmark::DoNotOptimize(image.data);
  }
}

void jpeg_decode_library(benchmark::State& state,
                         ImageFormat format,
                         bool reused) {
  const std::vector<unsigned char>& bytes = inputs().jpeg;
  Output output(reused);
  std::vector<unsigned char> rgb_row;
  FaultCounter faults(state);
  for (auto _ : state)
    library_jpeg_decode(bytes, format, &output, &rgb_row);
}

void jpeg_encode_codec(benchmark::State& state, ImageFormat format) {
  Image<unsigned char>& image = inputs().image(format);
  FaultCounter faults(state);
  for (auto _ : state) {
    MallocBuffer out;
    JPEGCodec::compress(image, &out.data, &out.size, kQuality);
    benchmark::DoNotOptimize(out.data);
  }
}

void jpeg_encode_library(benchmark::State& state,
                         ImageFormat format,
                         bool reused) {
  const Image<unsigned char>& image = inputs().image(format);
  // Room for the raw image: the library never needs a second buffer.
  const unsigned long capacity =
      static_cast<unsigned long>(image.stride) * image.height;
  MallocBuffer kept;
  kept.data = static_cast<unsigned char*>(malloc(capacity));
  FaultCounter faults(state);
  for (auto _ : state) {
    if (reused) {
      kept.size = capacity;
      library_jpeg_encode(image, &kept);
      benchmark::DoNotOptimize(kept.data);
    } else {
      MallocBuffer out;
      library_jpeg_encode(image, &out);
      benchmark::DoNotOptimize(out.data);
    }
  }
}

void png_decode_codec(benchmark::State& state, ImageFormat format) {
  std::vector<unsigned char> bytes = inputs().png(format);
  FaultCounter faults(state);
  for (auto _ : state) {
    Image<unsigned char> image =
        PNGCodec::decompress(bytes.data(), bytes.size(), format, 1);
    benchmark::DoNotOptimize(image.data);
  }
}

void png_decode_library(benchmark::State& state,
                        ImageFormat format,
                        bool reused) {
  const std::vector<unsigned char>& bytes = inputs().png(format);
  Output output(reused);
  std::vector<png_bytep> rows;
  FaultCounter faults(state);
  for (auto _ : state)
    library_png_decode(bytes, &output, &rows);
}

void png_encode_codec(benchmark::State& state, ImageFormat format) {
  Image<unsigned char>& image = inputs().image(format);
  FaultCounter faults(state);
  for (auto _ : state) {
    MallocBuffer out;
    PNGCodec::compress(image, &out.data, &out.size);
    benchmark::DoNotOptimize(out.data);
  }
}

void png_encode_library(benchmark::State& state,
                        ImageFormat format,
                        bool reused) {
  const Image<unsigned char>& image = inputs().image(format);
  std::vector<unsigned char> kept;
  FaultCounter faults(state);
  for (auto _ : state) {
    if (reused) {
      kept.clear();
      library_png_encode(image, &kept);
      benchmark::DoNotOptimize(kept.data());
    } else {
      std::vector<unsigned char> out;
      library_png_encode(image, &out);
      benchmark::DoNotOptimize(out.data());
    }
  }
}

// Registers "<operation>/<layout>/codec", ".../library_reused" and
// ".../library_fresh" and returns their ratios to the reused library.
std::vector<bench_ratio::Pair> register_cases() {
  using Codec = void (*)(benchmark::State&, ImageFormat);
  using Library = void (*)(benchmark::State&, ImageFormat, bool);
  const struct {
    const char* operation;
    Codec codec;
    Library library;
  } operations[] = {
      {"jpeg_decode", jpeg_decode_codec, jpeg_decode_library},
      {"jpeg_encode", jpeg_encode_codec, jpeg_encode_library},
      {"png_decode", png_decode_codec, png_decode_library},
      {"png_encode", png_encode_codec, png_encode_library},
  };
  std::vector<bench_ratio::Pair> pairs;
  for (const auto& op : operations) {
    for (ImageFormat format : kFormats) {
      const std::string base =
          std::string(op.operation) + "/" + format_name(format) + "/";
      const std::string codec = base + "codec";
      const std::string reused = base + "library_reused";
      const std::string fresh = base + "library_fresh";
      benchmark::RegisterBenchmark(codec.c_str(), op.codec, format)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(reused.c_str(), op.library, format, true)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(fresh.c_str(), op.library, format, false)
          ->Unit(benchmark::kMillisecond);
      pairs.push_back({codec, reused});
      pairs.push_back({fresh, reused});
    }
  }
  return pairs;
}

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::run(argc, argv, register_cases());
}
