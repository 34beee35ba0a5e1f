/*
 * Tests PNGCodec::decompress and PNGCodec::compress against fixture files, files written with
 * libpng itself, and encoded noise images. decompress converts the file's pixels into a requested
 * ImageFormat, or keeps the file's own layout with kImageFormatNative, in a buffer whose row
 * stride is rounded up to the given alignment. compress hands back a buffer that the caller
 * releases with free. The tests patch bytes and CRCs by offset to reach error paths, then check
 * the exact message, what reaches stderr at which log level, and that facade_bytes_in_use is back
 * at its starting value. One death test measures peak memory in a child process for a chunk that
 * claims far more bytes than the file holds.
 */
#include "base/png_codec.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "base/error.h"
#include "base/gadget/sysctl.h"
#include "base/logging.h"
#include "resources/image_test_util.h"

namespace {

using image_test::facade_bytes_in_use;
using image_test::fixture;
using image_test::make_image;
using image_test::page_aligned;
using image_test::pixel;
using image_test::same_pixels;

using Bytes = std::vector<unsigned char>;

// The fixtures' pixels (resources/images/, 4 × 2 each).
const unsigned char kRgb[2][12] = {
    {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255},
    {128, 128, 128, 0, 0, 0, 1, 2, 3, 200, 100, 50}};
// Alpha of rgba.png, one byte per pixel, paired with kRgb's colours.
const unsigned char kAlpha[2][4] = {{255, 0, 128, 7}, {1, 2, 3, 4}};
// Truncated BT.601 luma of kRgb: red 76, green 149, blue 29, white 255,
// mid-gray 128, black 0.
const unsigned char kRgbGray[2][4] = {{76, 149, 29, 255}, {128, 0, 1, 124}};
// Pixels of gray.png, one byte each.
const unsigned char kGray[2][4] = {{0, 64, 128, 255}, {10, 20, 30, 40}};

Image<unsigned char> decode(Bytes& bytes,
                            ImageFormat format,
                            int alignment = 1) {
  // Decodes the whole vector; alignment sets the rounding of each row's stride.
  return PNGCodec::decompress(bytes.data(), bytes.size(), format, alignment);
}

Bytes encode(Image<unsigned char>& image) {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  // compress stores the new buffer and its size through the pointers; the bytes are copied out and
  // the buffer released with free, so the caller owns it.
  PNGCodec::compress(image, &data, &size);
  Bytes bytes(data, data + size);
  free(data);
  return bytes;
}

// The message of the runtime_error that `f` raises; "" when none.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // Returns "" when nothing is thrown, so tests that expect an error compare against a non-empty
  // message.
  return "";
}

void put_be32(Bytes& bytes, size_t at, uint32_t v) {
  // Writes v big-endian, most significant byte first, as PNG stores its integers.
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Rewrites the CRC of the chunk whose length field is at `at`.
void fix_crc(Bytes& bytes, size_t at) {
  // Reads the chunk's length field big-endian.
  const uint32_t length = (bytes[at] << 24) | (bytes[at + 1] << 16) |
                          (bytes[at + 2] << 8) | bytes[at + 3];
  // PNG's CRC covers the four type bytes and the data, length + 4 bytes after the length field.
  // For IHDR at 8 with length 13 that is bytes 12 to 28, and the CRC goes at 29.
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, bytes.data() + at + 4, length + 4));
  put_be32(bytes, at + 8 + length, crc);
}

// Writes a PNG with the library itself, for layouts the codec does not
// write: any bit depth, palettes, interlacing. `rows` holds the file's row
// bytes, rows one after another.
struct PngLayout {
  uint32_t width;
  uint32_t height;
  int bit_depth;
  int color_type;
  bool interlaced;
};

// libpng write callback that appends each block to the vector set as the io pointer.
void collect(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

Bytes library_png(const PngLayout& layout, const Bytes& rows) {
  Bytes out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Sends the output to out through collect instead of a file.
  png_set_write_fn(png, &out, collect, nullptr);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth,
               layout.color_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette files need a PLTE chunk. Test rows are filled with 0x0B, which is index 11 at 8 bits
  // and indexes 0 and 11 at 4 bits, so sixteen entries cover every index used.
  if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[16];
    for (int i = 0; i < 16; ++i) {
      palette[i] = {static_cast<png_byte>(i * 16),
                    static_cast<png_byte>(255 - i * 16), 7};
    }
    png_set_PLTE(png, info, palette, 16);
  }
  png_write_info(png, info);
  // The packed row size for this depth and colour type; rows must hold height × this many bytes.
  const size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> pointers(layout.height);
  for (uint32_t y = 0; y < layout.height; ++y) {
    pointers[y] = const_cast<png_bytep>(rows.data()) + y * row_bytes;
  }
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(PNGCodecTest, RgbFileInEachLayout) {
  Bytes bytes = fixture("rgb.png");
  Image<unsigned char> native = decode(bytes, kImageFormatNative);
  Image<unsigned char> rgb = decode(bytes, kImageFormatRGB);
  Image<unsigned char> rgba = decode(bytes, kImageFormatRGBA);
  Image<unsigned char> gray = decode(bytes, kImageFormatGray);
  // Native keeps the file's RGB layout, so it matches an explicit RGB decode pixel for pixel.
  EXPECT_EQ(native.format, kImageFormatRGB);
  EXPECT_EQ(native.channels, 3u);
  EXPECT_EQ(rgba.format, kImageFormatRGBA);
  EXPECT_EQ(gray.format, kImageFormatGray);
  EXPECT_TRUE(same_pixels(native, rgb));
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(pixel(rgb, x, y)[c], kRgb[y][3 * x + c]);
        EXPECT_EQ(pixel(rgba, x, y)[c], kRgb[y][3 * x + c]);
      }
      // Conversion to RGBA adds an opaque alpha of 255.
      EXPECT_EQ(pixel(rgba, x, y)[3], 255);
      // Gray is the truncated BT.601 luma: for (200, 100, 50), 0.299·200 + 0.587·100 + 0.114·50 =
      // 124.2, stored as 124.
      EXPECT_EQ(*pixel(gray, x, y), kRgbGray[y][x]);
    }
  }
}

TEST(PNGCodecTest, RgbaFileInEachLayout) {
  Bytes bytes = fixture("rgba.png");
  Bytes rgb_bytes = fixture("rgb.png");
  Image<unsigned char> native = decode(bytes, kImageFormatNative);
  EXPECT_EQ(native.format, kImageFormatRGBA);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(pixel(native, x, y)[c], kRgb[y][3 * x + c]);
      EXPECT_EQ(pixel(native, x, y)[3], kAlpha[y][x]);
    }
  }
  // Alpha is dropped, and it does not change gray.
  EXPECT_TRUE(same_pixels(decode(bytes, kImageFormatRGB),
                          decode(rgb_bytes, kImageFormatRGB)));
  // Gray ignores alpha, so rgba.png and rgb.png give the same gray pixels.
  EXPECT_TRUE(same_pixels(decode(bytes, kImageFormatGray),
                          decode(rgb_bytes, kImageFormatGray)));
}

TEST(PNGCodecTest, GrayFileInEachLayout) {
  Bytes bytes = fixture("gray.png");
  Image<unsigned char> native = decode(bytes, kImageFormatNative);
  Image<unsigned char> rgb = decode(bytes, kImageFormatRGB);
  Image<unsigned char> rgba = decode(bytes, kImageFormatRGBA);
  EXPECT_EQ(native.format, kImageFormatGray);
  EXPECT_EQ(native.channels, 1u);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const unsigned char v = kGray[y][x];
      EXPECT_EQ(*pixel(native, x, y), v);
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(pixel(rgb, x, y)[c], v);
        EXPECT_EQ(pixel(rgba, x, y)[c], v);
      }
      EXPECT_EQ(pixel(rgba, x, y)[3], 255);
    }
  }
}

TEST(PNGCodecTest, StridesAndPageAlignedBuffers) {
  Bytes bytes = fixture("rgb.png");
  const struct {
    ImageFormat format;
    int alignment;
    int stride;
  } cases[] = {{kImageFormatRGB, 1, 12},
               {kImageFormatRGB, 16, 16},
               {kImageFormatRGBA, 64, 64},
               {kImageFormatGray, 3, 6},
               {kImageFormatGray, 4096, 4096}};
  // The stride is the packed row rounded up to the alignment. 4 gray bytes at alignment 3 give 6,
  // 12 RGB bytes at 16 give 16, and 16 RGBA bytes at 64 give 64. The buffer itself starts on a
  // page boundary whatever the alignment.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Image<unsigned char> image =
        decode(bytes, cases[i].format, cases[i].alignment);
    EXPECT_EQ(image.stride, cases[i].stride);
    EXPECT_EQ(image.alignment, cases[i].alignment);
    EXPECT_TRUE(page_aligned(image.data, page_size()));
  }
}

TEST(PNGCodecTest, UnhandledFormats) {
  Bytes rgb = fixture("rgb.png");
  // 3 × 2 gray-with-alpha pixels at 8 bits take 6 bytes per row, 12 in all.
  Bytes gray_alpha =
      library_png({3, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false}, Bytes(12, 9));
  // Formats 0, 5 and -1 are refused for any file. The gray-with-alpha file has no native format,
  // so every requested format fails with a message naming format 0 rather than the one asked for.
  const struct {
    Bytes* file;
    int format;
    const char* message;
  } cases[] = {
      {&rgb, 0, "PNGCodec: Unhandled format 0"},
      {&rgb, 5, "PNGCodec: Unhandled format 5"},
      {&rgb, -1, "PNGCodec: Unhandled format -1"},
      {&gray_alpha, 1, "PNGCodec: Unhandled format 0"},
      {&gray_alpha, 2, "PNGCodec: Unhandled format 0"},
      {&gray_alpha, 3, "PNGCodec: Unhandled format 0"},
      {&gray_alpha, 4, "PNGCodec: Unhandled format 0"},
  };
  // facade_bytes_in_use must read the same after the failing decodes, so these error paths leave
  // nothing allocated in what it counts.
  const int64_t before = facade_bytes_in_use();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Format refusals are raised without logging, so stderr must stay empty.
    testing::internal::CaptureStderr();
    EXPECT_EQ(error_of([&] {
                decode(*cases[i].file,
                       static_cast<ImageFormat>(cases[i].format));
              }),
              cases[i].message);
    // Not logged.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_EQ(facade_bytes_in_use(), before);
}

TEST(PNGCodecTest, RoundTripsAreExact) {
  const struct {
    ImageFormat format;
    uint32_t width, height;
    int alignment;
  } cases[] = {
      {kImageFormatGray, 17, 5, 1}, {kImageFormatGray, 17, 5, 16},
      {kImageFormatRGB, 13, 7, 1},  {kImageFormatRGB, 13, 7, 64},
      {kImageFormatRGBA, 9, 11, 4}, {kImageFormatRGBA, 1, 1, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Image<unsigned char> original = make_image(
        cases[i].width, cases[i].height, cases[i].format, cases[i].alignment);
    image_test::fill_noise(original, static_cast<uint32_t>(i));
    Bytes bytes = encode(original);
    Image<unsigned char> back =
        decode(bytes, cases[i].format, cases[i].alignment);
    EXPECT_EQ(back.format, cases[i].format);
    EXPECT_TRUE(same_pixels(original, back));
    // Decoding the encoded file natively gives back the image's own format, so it matches too.
    EXPECT_TRUE(same_pixels(original, decode(bytes, kImageFormatNative)));
  }
}

TEST(PNGCodecTest, EncodedBytes) {
  const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  const unsigned char kIend[12] = {0,   0,   0,    0,    'I',  'E',
                                   'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  // Colour type (byte 25) from the channel count; two channels are gray
  // with alpha.
  const struct {
    uint32_t channels;
    int color_type;
  } cases[] = {{1, 0}, {2, 4}, {3, 2}, {4, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    Image<unsigned char> image = make_image(6, 5, kImageFormatRGBA);
    // The buffer is allocated for four channels, enough for every count tested; only the channel
    // count the encoder reads changes.
    image.channels = c.channels;
    Bytes bytes = encode(image);
    // 45 bytes is the signature (8), the IHDR chunk (25) and the IEND chunk (12), so a longer file
    // has room for every byte checked.
    ASSERT_GT(bytes.size(), 45u);
    EXPECT_EQ(memcmp(bytes.data(), kSignature, 8), 0);
    // Byte 25 is IHDR's colour type, after 8 signature bytes and IHDR's 4-byte length, 4-byte
    // type, 4-byte width, 4-byte height and 1-byte bit depth.
    EXPECT_EQ(bytes[25], c.color_type);
    // The file must end with an empty IEND chunk and its fixed CRC.
    EXPECT_EQ(memcmp(bytes.data() + bytes.size() - 12, kIend, 12), 0);
  }
}

// The encoder's first buffer is kept when the data fits, so its usable size
// shows the size it started with.
TEST(PNGCodecTest, FirstBufferSize) {
  const struct {
    uint32_t width, height;
    ImageFormat format;
    size_t initial;
  } cases[] = {{100, 100, kImageFormatRGB, 65536},
               {1000, 1000, kImageFormatRGBA, 2000000}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Image<unsigned char> image;
    image.allocate(cases[i].width, cases[i].height, cases[i].format, 1);
    // A constant fill compresses far below the starting size, so the first buffer is never
    // replaced.
    memset(image.data, 90, static_cast<size_t>(image.stride) * image.height);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    PNGCodec::compress(image, &data, &size);
    // 100 × 100 RGB is 30,000 raw bytes yet the expected start is 65536, while 1000 × 1000 RGBA is
    // 4,000,000 raw bytes and starts at half of that.
    ASSERT_LT(size, cases[i].initial);
    EXPECT_GE(malloc_usable_size(data), cases[i].initial);
    // The allocator may round the request up, so up to 8192 extra usable bytes are allowed.
    EXPECT_LT(malloc_usable_size(data), cases[i].initial + 8192);
    free(data);
  }
}

TEST(PNGCodecTest, OutputGrowsAndStaysExact) {
  // Noise does not compress: 270,000 raw bytes outgrow the 135,000 start.
  Image<unsigned char> image = make_image(300, 300, kImageFormatRGB);
  image_test::fill_noise(image, 3);
  Bytes bytes = encode(image);
  // More than the 135,000-byte start, so the output buffer had to grow; the pixels must still
  // decode exactly.
  EXPECT_GT(bytes.size(), 135000u);
  EXPECT_TRUE(same_pixels(image, decode(bytes, kImageFormatRGB)));
}

TEST(PNGCodecTest, TruncatedDataRaises) {
  Image<unsigned char> image = make_image(20, 20, kImageFormatRGB);
  image_test::fill_noise(image, 11);
  Bytes bytes = encode(image);
  const int64_t before = facade_bytes_in_use();
  const int saved_level = logging::GetMinLogLevel();
  // INFO lets every level through, so the ERROR line reaches stderr; the previous level is
  // restored after the loop.
  logging::SetMinLogLevel(logging::kLogInfo);
  // Cuts: no bytes, part of the signature, the signature alone, inside IHDR, right after IHDR,
  // inside the IDAT chunk header, half the file, without IEND and one byte short. Each ends in the
  // same read-past-end error.
  for (size_t keep :
       {size_t{0}, size_t{7}, size_t{8}, size_t{20}, size_t{33}, size_t{40},
        bytes.size() / 2, bytes.size() - 12, bytes.size() - 1}) {
    SCOPED_TRACE(keep);
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(keep));
    cut.shrink_to_fit();  // so that ASan sees a read past the end
    testing::internal::CaptureStderr();
    const std::string message = error_of([&] { decode(cut, kImageFormatRGB); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "Read beyond end of PNG data");
    // Logged at ERROR under the codec's file and line.
    EXPECT_NE(err.find("ERROR:png_codec(35)] Read beyond end of PNG data"),
              std::string::npos)
        << err;
  }
  logging::SetMinLogLevel(saved_level);
  EXPECT_EQ(facade_bytes_in_use(), before);
}

TEST(PNGCodecTest, CorruptDataRaises) {
  Bytes good = fixture("rgb.png");
  // IHDR data 16-28, its CRC 29-32, IDAT length at 33, data from 41.
  struct Case {
    const char* what;
    size_t at;
    unsigned char value;
  } cases[] = {{"signature", 1, 'Q'},
               {"IHDR data", 20, 0x7F},
               {"IHDR CRC", 30, 1},
               {"IDAT data", 45, 0x55},
               {"chunk length", 33, 0x7F}};
  const int64_t before = facade_bytes_in_use();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    // Each case flips bits at one offset; the library rejects the file and its raised message must
    // also appear in the log.
    bad[c.at] ^= c.value;
    testing::internal::CaptureStderr();
    const std::string message =
        error_of([&] { decode(bad, kImageFormatNative); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(message, "");
    EXPECT_NE(err.find(message), std::string::npos) << err;
  }
  // Damaged compressed data behind a valid CRC.
  Bytes bad = good;
  // Byte 43 is inside the IDAT data, past the two-byte zlib header; refreshing the IDAT CRC makes
  // the failure come from decompression and not from the CRC check.
  bad[43] ^= 0xFF;
  fix_crc(bad, 33);
  EXPECT_NE(error_of([&] { decode(bad, kImageFormatRGB); }), "");
  EXPECT_EQ(facade_bytes_in_use(), before);
}

// Peak resident memory of this process in KiB.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is the peak resident set in KiB.
  return usage.ru_maxrss;
}

TEST(PNGCodecDeathTest, ChunkLongerThanTheDataCostsNoBuffer) {
  // The threadsafe style re-runs the test binary for the child, so the child starts fresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A text chunk that claims 1.8 GB in a file of a hundred bytes, before
  // and after the image data.
  Bytes good = fixture("gray.png");
  // The big-endian length has 0x6D in its top byte, claiming 0x6D000000 = 1,828,716,544 bytes,
  // while the chunk carries only "a", a NUL and "b", with no CRC.
  Bytes text = {0x6D, 0, 0, 0, 't', 'E', 'X', 't', 'a', 0, 'b'};
  // Signature and IHDR (bytes 0 to 32), then the text chunk, ahead of IDAT.
  Bytes before_idat(good.begin(), good.begin() + 33);
  before_idat.insert(before_idat.end(), text.begin(), text.end());
  before_idat.insert(before_idat.end(), good.begin() + 33, good.end());
  // Drops the 12-byte IEND, so the text chunk ends the file after the image data.
  Bytes after_idat(good.begin(), good.end() - 12);
  after_idat.insert(after_idat.end(), text.begin(), text.end());
  // The child exits 0 only if the decode raises the read-past-end error and peak memory grew by
  // under 65,536 KiB.
  for (Bytes* file : {&before_idat, &after_idat}) {
    // In a child, so that the peak belongs to the decode alone.
    EXPECT_EXIT(
        {
          const long start = peak_rss_kib();
          const std::string message =
              error_of([&] { decode(*file, kImageFormatGray); });
          const long grown = peak_rss_kib() - start;
          exit(message == "Read beyond end of PNG data" && grown < 64 * 1024
                   ? 0
                   : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(PNGCodecTest, ZeroSizeRaises) {
  // IHDR's width sits at bytes 16 to 19 and its height at 20 to 23.
  for (size_t field : {size_t{16}, size_t{20}}) {  // width, height
    Bytes bytes = fixture("gray.png");
    put_be32(bytes, field, 0);
    // Refreshing the IHDR CRC makes the library reach the zero dimension instead of stopping at a
    // CRC mismatch.
    fix_crc(bytes, 8);
    EXPECT_NE(error_of([&] { decode(bytes, kImageFormatNative); }), "")
        << field;
  }
  Image<unsigned char> empty;
  empty.allocate(0, 0, kImageFormatRGB, 1);
  // Starting both outputs nonzero shows that a failed compress resets them to null and 0.
  unsigned char* data = reinterpret_cast<unsigned char*>(1);
  unsigned long size = 1;
  EXPECT_NE(error_of([&] { PNGCodec::compress(empty, &data, &size); }), "");
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
}

// The message names what is unsupported: the colour type of a palette
// file, whatever its depth, else the bit depth; gray with alpha has no
// format at all.
TEST(PNGCodecTest, LayoutsWithoutEightBitSamplesRaise) {
  const struct {
    PngLayout layout;
    size_t row_bytes;
    const char* message;
  } cases[] = {
      {{5, 3, 16, PNG_COLOR_TYPE_GRAY, false}, 10,
       "PNGCodec: Unhandled bit depth 16"},
      {{5, 3, 16, PNG_COLOR_TYPE_RGB, false}, 30,
       "PNGCodec: Unhandled bit depth 16"},
      {{5, 3, 16, PNG_COLOR_TYPE_RGB_ALPHA, false}, 40,
       "PNGCodec: Unhandled bit depth 16"},
      {{5, 3, 16, PNG_COLOR_TYPE_GRAY_ALPHA, false}, 20,
       "PNGCodec: Unhandled format 0"},
      {{5, 3, 8, PNG_COLOR_TYPE_PALETTE, false}, 5,
       "PNGCodec: Unhandled colour type 3"},
      {{5, 3, 4, PNG_COLOR_TYPE_PALETTE, false}, 3,
       "PNGCodec: Unhandled colour type 3"},
      {{9, 3, 1, PNG_COLOR_TYPE_GRAY, false}, 2,
       "PNGCodec: Unhandled bit depth 1"},
      {{5, 3, 2, PNG_COLOR_TYPE_GRAY, true}, 2,
       "PNGCodec: Unhandled bit depth 2"},
  };
  const int64_t before = facade_bytes_in_use();
  for (size_t i = 0; i < std::size(cases); ++i) {
    // row_bytes matches the packed size: 5 pixels of 16-bit gray are 10 bytes, of 4-bit palette 20
    // bits rounded to 3, and 9 one-bit pixels take 2.
    Bytes rows(cases[i].row_bytes * cases[i].layout.height, 0x0B);
    Bytes file = library_png(cases[i].layout, rows);
    // Every requested format from 1 to 4 gets the same message, since the file's layout is refused
    // whatever the target.
    for (int format = 1; format <= 4; ++format) {
      SCOPED_TRACE(testing::Message() << "case " << i << " format " << format);
      EXPECT_EQ(
          error_of([&] { decode(file, static_cast<ImageFormat>(format)); }),
          cases[i].message);
    }
  }
  EXPECT_EQ(facade_bytes_in_use(), before);
}

// A library error is logged once, at ERROR under the codec's file and line,
// and raised as a LoggedError, so that nobody logs it again; the codec's own
// refusals log nothing and stay plain runtime_errors for the catcher to log.
TEST(PNGCodecTest, LibraryErrorsAreLoggedOnceAsLoggedErrors) {
  Bytes truncated = fixture("rgb.png");
  // Half of the file is cut so the library reads past the end.
  truncated.resize(truncated.size() / 2);
  Bytes rgb = fixture("rgb.png");
  Image<unsigned char> empty;
  empty.allocate(0, 0, kImageFormatRGB, 1);
  struct Case {
    const char* what;
    std::function<void()> run;
    bool logged;
  };
  const Case cases[] = {
      {"truncated decode", [&] { decode(truncated, kImageFormatRGB); }, true},
      {"zero-size encode",
       [&] {
         unsigned char* data = nullptr;
         unsigned long size = 0;
         PNGCodec::compress(empty, &data, &size);
       },
       true},
      {"unhandled format", [&] { decode(rgb, kImageFormatNone); }, false},
  };
  const int saved_level = logging::GetMinLogLevel();
  // At ERROR, the library's error line still prints.
  logging::SetMinLogLevel(logging::kLogError);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    std::string message;
    bool logged_error = false;
    try {
      c.run();
    } catch (const base::LoggedError& e) {
      logged_error = true;
      message = e.what();
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(message, "");
    EXPECT_EQ(logged_error, c.logged);
    if (c.logged) {
      const std::string tail = "ERROR:png_codec(35)] " + message + "\n";
      // Exactly one line in stderr, ending with the codec's tag and the raised message: the error
      // is logged once and not repeated.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      ASSERT_GE(err.size(), tail.size()) << err;
      EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    } else {
      // The codec's own refusals are raised unlogged.
      EXPECT_EQ(err, "");
    }
  }
  logging::SetMinLogLevel(saved_level);
}

TEST(PNGCodecTest, InterlacedFiles) {
  Image<unsigned char> original = make_image(13, 11, kImageFormatRGB);
  image_test::fill_noise(original, 5);
  Bytes rows;
  // Copies the 39 packed bytes (13 × 3) of each row, leaving out stride padding, since library_png
  // expects rows back to back.
  for (uint32_t y = 0; y < original.height; ++y) {
    const unsigned char* row = original.data + y * original.stride;
    rows.insert(rows.end(), row, row + 13 * 3);
  }
  Bytes file = library_png({13, 11, 8, PNG_COLOR_TYPE_RGB, true}, rows);
  // The file's own layout is read whole, passes and all.
  EXPECT_TRUE(same_pixels(original, decode(file, kImageFormatNative)));
  EXPECT_TRUE(same_pixels(original, decode(file, kImageFormatRGB)));
  // Row-by-row conversion cannot gather the passes.
  const int64_t before = facade_bytes_in_use();
  EXPECT_NE(error_of([&] { decode(file, kImageFormatGray); }), "");
  EXPECT_NE(error_of([&] { decode(file, kImageFormatRGBA); }), "");
  EXPECT_EQ(facade_bytes_in_use(), before);
}

TEST(PNGCodecTest, WarningsAreLoggedAtInfoAndDecodingGoesOn) {
  // A text chunk with a wrong CRC before IDAT: the library warns and drops
  // it.
  Bytes good = fixture("gray.png");
  // Length 5 covers "a", NUL, "b", "c" and "d"; the four bytes after them fill the CRC field and
  // do not match the chunk.
  Bytes text = {0, 0,   0,   5,   't', 'E', 'X', 't', 'a',
                0, 'b', 'c', 'd', 1,   2,   3,   4};
  Bytes bytes(good.begin(), good.begin() + 33);
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.insert(bytes.end(), good.begin() + 33, good.end());
  const int saved_level = logging::GetMinLogLevel();
  logging::SetMinLogLevel(logging::kLogInfo);
  testing::internal::CaptureStderr();
  Image<unsigned char> image = decode(bytes, kImageFormatNative);
  const std::string err = testing::internal::GetCapturedStderr();
  logging::SetMinLogLevel(saved_level);
  EXPECT_NE(err.find("INFO:png_codec(41)] tEXt: CRC error"), std::string::npos)
      << err;
  // Pixel (3, 0) of gray.png is 255, so the image data after the dropped chunk still decoded.
  EXPECT_EQ(*pixel(image, 3, 0), 255);
}

TEST(PNGCodecTest, ImageWithoutChannelsIsNotEncoded) {
  Image<unsigned char> none;
  // An image allocated with kImageFormatNone has no channel layout for compress to write.
  none.allocate(4, 4, kImageFormatNone, 1);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(error_of([&] { PNGCodec::compress(none, &data, &size); }),
            "PNGCodec: Unhandled format 0");
  // The failed compress leaves the output pointer null.
  EXPECT_EQ(data, nullptr);
}

}  // namespace
