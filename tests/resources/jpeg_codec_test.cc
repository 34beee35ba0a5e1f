#include "base/jpeg_codec.h"

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "base/gadget/sysctl.h"
#include "resources/image_test_util.h"

namespace {

using image_test::facade_bytes_in_use;
using image_test::fixture;
using image_test::make_image;
using image_test::max_difference;
using image_test::page_aligned;
using image_test::pixel;

// photo.jpg: 32 × 16, eight solid 8 × 8 blocks, saved at quality 100
// without chroma subsampling, so each block decodes to its colour.
struct Block {
  unsigned char r, g, b;
  unsigned char gray;
};
const Block kPhotoBlocks[8] = {
    {255, 0, 0, 76},      {0, 255, 0, 149},     {0, 0, 255, 29},
    {255, 255, 255, 255}, {128, 128, 128, 128}, {0, 0, 0, 0},
    {255, 255, 0, 225},   {40, 80, 160, 76},
};

// Decoding a lossy file is exact to within this.
constexpr int kBlockTolerance = 1;
// A round trip of a smooth picture at quality 95, with the encoder's
// default 2 × 2 chroma subsampling, stays within this of every sample.
// A swapped channel or a shifted row is off by far more.
constexpr int kRoundTripTolerance = 12;

Image<unsigned char> decode(std::vector<unsigned char>& bytes,
                            ImageFormat format,
                            int alignment = 1) {
  return JPEGCodec::decompress(bytes.data(), bytes.size(), format, alignment);
}

struct Encoded {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  Encoded() = default;
  Encoded(const Encoded&) = delete;
  ~Encoded() { free(data); }
  std::vector<unsigned char> bytes() const { return {data, data + size}; }
};

void encode(Image<unsigned char>& image, int quality, Encoded* out) {
  JPEGCodec::compress(image, &out->data, &out->size, quality);
}

TEST(JPEGCodecTest, NativeGivesRGB) {
  auto bytes = fixture("photo.jpg");
  Image<unsigned char> image = decode(bytes, kImageFormatNative);
  EXPECT_EQ(image.format, kImageFormatRGB);
  EXPECT_EQ(image.channels, 3u);
  EXPECT_EQ(image.width, 32u);
  EXPECT_EQ(image.height, 16u);
  EXPECT_EQ(image.stride, 96);
}

TEST(JPEGCodecTest, DecodesEachLayout) {
  auto bytes = fixture("photo.jpg");
  Image<unsigned char> rgb = decode(bytes, kImageFormatRGB, 16);
  Image<unsigned char> rgba = decode(bytes, kImageFormatRGBA, 4);
  Image<unsigned char> gray = decode(bytes, kImageFormatGray, 8);
  EXPECT_EQ(rgb.stride, 96);
  EXPECT_EQ(rgba.stride, 128);
  EXPECT_EQ(gray.stride, 32);
  EXPECT_EQ(rgba.format, kImageFormatRGBA);
  EXPECT_EQ(gray.format, kImageFormatGray);
  EXPECT_EQ(gray.channels, 1u);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      const Block& block = kPhotoBlocks[(y / 8) * 4 + x / 8];
      const unsigned char* p = pixel(rgb, x, y);
      EXPECT_NEAR(p[0], block.r, kBlockTolerance);
      EXPECT_NEAR(p[1], block.g, kBlockTolerance);
      EXPECT_NEAR(p[2], block.b, kBlockTolerance);
      const unsigned char* q = pixel(rgba, x, y);
      EXPECT_EQ(q[0], p[0]);
      EXPECT_EQ(q[1], p[1]);
      EXPECT_EQ(q[2], p[2]);
      EXPECT_EQ(q[3], 255);
      // Gray is the truncated BT.601 luma of the RGB decode.
      EXPECT_EQ(*pixel(gray, x, y),
                (9798 * p[0] + 19235 * p[1] + 3735 * p[2]) >> 15);
      EXPECT_NEAR(*pixel(gray, x, y), block.gray, kBlockTolerance);
    }
  }
}

TEST(JPEGCodecTest, GrayOfPureColours) {
  // Exact samples through the RGB path of a gray-free encoder: decode the
  // fixture and check the named colours where the decode is exact.
  auto bytes = fixture("photo.jpg");
  Image<unsigned char> rgb = decode(bytes, kImageFormatRGB);
  Image<unsigned char> gray = decode(bytes, kImageFormatGray);
  const struct {
    uint32_t block;
    int gray;
  } cases[] = {{0, 76}, {1, 149}, {2, 29}, {3, 255}, {4, 128}};
  for (const auto& c : cases) {
    const uint32_t x = (c.block % 4) * 8 + 3;
    const uint32_t y = (c.block / 4) * 8 + 3;
    const unsigned char* p = pixel(rgb, x, y);
    const Block& block = kPhotoBlocks[c.block];
    if (p[0] == block.r && p[1] == block.g && p[2] == block.b) {
      EXPECT_EQ(*pixel(gray, x, y), c.gray) << "block " << c.block;
    } else {
      EXPECT_NEAR(*pixel(gray, x, y), c.gray, kBlockTolerance)
          << "block " << c.block;
    }
  }
}

TEST(JPEGCodecTest, BuffersStartOnAPage) {
  auto bytes = fixture("photo.jpg");
  for (int alignment : {1, 3, 16, 64, 4096}) {
    for (ImageFormat format :
         {kImageFormatGray, kImageFormatRGB, kImageFormatRGBA}) {
      Image<unsigned char> image = decode(bytes, format, alignment);
      EXPECT_TRUE(page_aligned(image.data, page_size()))
          << alignment << " " << format;
      EXPECT_EQ(image.stride % alignment, 0);
    }
  }
}

TEST(JPEGCodecTest, RoundTrips) {
  const struct {
    ImageFormat format;
    uint32_t width, height;
    int alignment;
  } cases[] = {
      {kImageFormatRGB, 40, 24, 1},
      {kImageFormatRGB, 33, 17, 16},
      {kImageFormatRGBA, 40, 24, 4},
      {kImageFormatGray, 31, 9, 8},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Image<unsigned char> original = make_image(
        cases[i].width, cases[i].height, cases[i].format, cases[i].alignment);
    Encoded encoded;
    encode(original, 95, &encoded);
    auto bytes = encoded.bytes();
    Image<unsigned char> back =
        decode(bytes, cases[i].format, cases[i].alignment);
    ASSERT_EQ(back.width, original.width);
    ASSERT_EQ(back.height, original.height);
    ASSERT_EQ(back.channels, original.channels);
    ASSERT_EQ(back.stride, original.stride);
    if (cases[i].format == kImageFormatRGBA) {
      // JPEG keeps no alpha: colour within tolerance, alpha 255.
      for (uint32_t y = 0; y < back.height; ++y) {
        for (uint32_t x = 0; x < back.width; ++x) {
          const unsigned char* a = pixel(original, x, y);
          const unsigned char* b = pixel(back, x, y);
          for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a[c], b[c], kRoundTripTolerance);
          EXPECT_EQ(b[3], 255);
        }
      }
    } else {
      EXPECT_LE(max_difference(original, back), kRoundTripTolerance);
    }
  }
}

// The library's own encoding of one component with no colour space set,
// which the codec's gray output must equal byte for byte.
std::vector<unsigned char> library_single_component(
    const Image<unsigned char>& image,
    int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &data, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_UNKNOWN;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = image.data + cinfo.next_scanline * image.stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<unsigned char> bytes(data, data + size);
  free(data);
  return bytes;
}

// A gray image is written as one component with no colour conversion, no
// JFIF marker and component id 0, exactly as the library writes it.
TEST(JPEGCodecTest, GrayImageIsTheLibrarysSingleComponentStream) {
  const struct {
    uint32_t width, height;
    int alignment, quality;
  } cases[] = {{16, 16, 1, 90}, {13, 7, 4, 75}, {300, 41, 16, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Image<unsigned char> image = make_image(c.width, c.height,
                                            kImageFormatGray, c.alignment);
    image_test::fill_noise(image, c.width);
    Encoded encoded;
    encode(image, c.quality, &encoded);
    EXPECT_TRUE(encoded.bytes() == library_single_component(image, c.quality));
  }
}

TEST(JPEGCodecTest, GrayImageIsOneComponent) {
  Image<unsigned char> original = make_image(16, 16, kImageFormatGray);
  Encoded encoded;
  encode(original, 90, &encoded);
  // SOF0 marker: precision, height, width, then the component count.
  auto bytes = encoded.bytes();
  size_t sof = 2;
  while (sof + 9 < bytes.size() &&
         !(bytes[sof] == 0xFF && bytes[sof + 1] == 0xC0))
    ++sof;
  ASSERT_LT(sof + 9, bytes.size());
  EXPECT_EQ(bytes[sof + 9], 1);
}

// The encoder's first buffer is kept when the data fits, so its usable size
// shows the size it started with.
TEST(JPEGCodecTest, FirstBufferSize) {
  const struct {
    uint32_t width, height;
    size_t initial;
  } cases[] = {{100, 100, 65536}, {1000, 1000, 300000}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Image<unsigned char> image =
        make_image(cases[i].width, cases[i].height, kImageFormatRGB);
    Encoded encoded;
    encode(image, 75, &encoded);
    ASSERT_LT(encoded.size, cases[i].initial);
    EXPECT_GE(malloc_usable_size(encoded.data), cases[i].initial);
    EXPECT_LT(malloc_usable_size(encoded.data), cases[i].initial + 8192);
  }
}

TEST(JPEGCodecTest, OutputIsExactAndGrows) {
  // Noise at quality 100 needs several doublings of the 65,536-byte start.
  Image<unsigned char> image = make_image(300, 300, kImageFormatRGB);
  image_test::fill_noise(image, 7);
  Encoded encoded;
  encode(image, 100, &encoded);
  ASSERT_GT(encoded.size, 65536u * 2);
  EXPECT_GE(malloc_usable_size(encoded.data), encoded.size);
  EXPECT_EQ(encoded.data[0], 0xFF);
  EXPECT_EQ(encoded.data[1], 0xD8);
  EXPECT_EQ(encoded.data[encoded.size - 2], 0xFF);
  EXPECT_EQ(encoded.data[encoded.size - 1], 0xD9);
  // Exactly the JPEG data: decoding it needs no end-of-image of ours.
  auto bytes = encoded.bytes();
  testing::internal::CaptureStderr();
  Image<unsigned char> back = decode(bytes, kImageFormatRGB);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(back.width, 300u);
}

TEST(JPEGCodecTest, CutDataWarnsOnceAndGivesAFullImage) {
  Image<unsigned char> image = make_image(64, 48, kImageFormatRGB);
  Encoded encoded;
  encode(image, 90, &encoded);
  auto bytes = encoded.bytes();
  // Cut inside the entropy-coded data, after the start-of-scan marker.
  size_t sos = 2;
  while (sos + 1 < bytes.size() &&
         !(bytes[sos] == 0xFF && bytes[sos + 1] == 0xDA))
    ++sos;
  ASSERT_LT(sos + 20, bytes.size());
  const size_t scan = bytes.size() - sos;
  for (size_t keep : {sos + 20, sos + scan / 2, bytes.size() - 2}) {
    SCOPED_TRACE(keep);
    std::vector<unsigned char> cut(bytes.begin(),
                                   bytes.begin() + static_cast<long>(keep));
    testing::internal::CaptureStderr();
    Image<unsigned char> back = decode(cut, kImageFormatRGB);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string warning = "Premature end of JPEG file";
    const size_t first = err.find(warning);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(warning, first + 1), std::string::npos) << err;
    EXPECT_EQ(back.width, 64u);
    EXPECT_EQ(back.height, 48u);
    ASSERT_NE(back.data, nullptr);
  }
}

// A marker segment: 0xFF, the marker, the big-endian length that counts
// itself, then `payload`.
std::vector<unsigned char> segment(unsigned char marker,
                                   const std::vector<unsigned char>& payload) {
  const size_t length = payload.size() + 2;
  std::vector<unsigned char> bytes(length + 2);
  bytes[0] = 0xFF;
  bytes[1] = marker;
  bytes[2] = static_cast<unsigned char>(length >> 8);
  bytes[3] = static_cast<unsigned char>(length);
  std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
  return bytes;
}

// APPn and COM segments the decoder has no use for are skipped by the
// source manager: the pixels are those of the file without them, and
// nothing is printed.
TEST(JPEGCodecTest, SkipsApplicationAndCommentSegments) {
  auto plain = fixture("photo.jpg");
  // An Exif block: its header, a little-endian TIFF header and filler.
  std::vector<unsigned char> exif = {'E', 'x', 'i', 'f', 0, 0,
                                     'I', 'I', 42,  0,   8, 0, 0, 0};
  for (int i = 0; exif.size() < 700; ++i)
    exif.push_back(static_cast<unsigned char>(i * 7));
  const std::string text(333, 'c');
  const std::vector<unsigned char> comment(text.begin(), text.end());
  // An odd-sized vendor block, with bytes that look like markers.
  std::vector<unsigned char> vendor(1501, 0xFF);
  vendor[1] = 0xD9;

  const struct {
    const char* what;
    std::vector<std::vector<unsigned char>> segments;
  } cases[] = {
      {"exif", {segment(0xE1, exif)}},
      {"comment", {segment(0xFE, comment)}},
      {"exif and comment", {segment(0xE1, exif), segment(0xFE, comment)}},
      {"all", {segment(0xE1, exif), segment(0xED, vendor),
               segment(0xFE, comment), segment(0xFE, {})}},
  };
  for (const auto& c : cases) {
    // After the start-of-image marker, before the file's own segments.
    std::vector<unsigned char> bytes(plain.begin(), plain.begin() + 2);
    for (const auto& s : c.segments)
      bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.insert(bytes.end(), plain.begin() + 2, plain.end());
    for (ImageFormat format :
         {kImageFormatGray, kImageFormatRGB, kImageFormatRGBA}) {
      SCOPED_TRACE(testing::Message() << c.what << " format " << format);
      testing::internal::CaptureStderr();
      Image<unsigned char> with = decode(bytes, format, 4);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      Image<unsigned char> without = decode(plain, format, 4);
      EXPECT_TRUE(image_test::same_pixels(with, without));
    }
  }
}

// Fatal library errors raise in the throwing mode; the mode is process-wide,
// so each test sets it back.
class JPEGCodecThrowingTest : public testing::Test {
 protected:
  void SetUp() override {
    JPEGCodec::set_fatal_errors(JPEGCodec::FatalErrors::kThrow);
  }
  void TearDown() override {
    JPEGCodec::set_fatal_errors(JPEGCodec::FatalErrors::kExit);
  }
};

// Bytes in use from malloc (the library's pools and the encoder's output).
// Under the sanitizers this stays 0 and their leak checker sees the rest.
int64_t malloc_bytes_in_use() {
  return static_cast<int64_t>(mallinfo2().uordblks);
}

// Each fatal error raises the library's message, and the call leaves
// nothing behind: the library object, the image and the output buffer are
// released. The codec works as before afterwards.
TEST_F(JPEGCodecThrowingTest, FatalErrorsRaiseAndReleaseEverything) {
  auto photo = fixture("photo.jpg");
  // The start-of-image marker and the start of a frame header only.
  std::vector<unsigned char> header_only(photo.begin(), photo.begin() + 2);
  const auto frame = segment(0xC0, {8, 0, 16, 0, 32, 3});
  header_only.insert(header_only.end(), frame.begin(), frame.end());
  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
    ImageFormat format;
    const char* message;
  } cases[] = {
      {"not a JPEG", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'},
       kImageFormatRGB, "Not a JPEG file: starts with 0x6e 0x6f"},
      {"empty", {}, kImageFormatRGB, "Not a JPEG file"},
      {"frame without components", header_only, kImageFormatRGB,
       "Bogus marker length"},
      // Fails after the image is allocated, at the finish step.
      {"format none", photo, kImageFormatNone,
       "Application transferred too few scanlines"},
      {"format past RGBA", photo, static_cast<ImageFormat>(5),
       "Application transferred too few scanlines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = c.bytes;
    // The first raise through new frames may leave the unwinder's own
    // caches behind; the second must leave nothing.
    int64_t facade_before = 0;
    int64_t malloc_before = 0;
    for (int round = 0; round < 2; ++round) {
      facade_before = facade_bytes_in_use();
      malloc_before = malloc_bytes_in_use();
      try {
        decode(bytes, c.format);
        ADD_FAILURE() << "no error raised";
      } catch (const JPEGCodec::FatalError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
            << e.what();
      }
    }
    EXPECT_EQ(facade_bytes_in_use(), facade_before);
    EXPECT_EQ(malloc_bytes_in_use(), malloc_before);
  }

  // An image with no channels is refused at the start of encoding; the
  // first output buffer is freed.
  Image<unsigned char> none;
  none.allocate(8, 8, kImageFormatNone, 1);
  int64_t malloc_before = 0;
  for (int round = 0; round < 2; ++round) {
    malloc_before = malloc_bytes_in_use();
    Encoded refused;
    EXPECT_THROW(encode(none, 90, &refused), JPEGCodec::FatalError);
    EXPECT_EQ(refused.data, nullptr);
    EXPECT_EQ(refused.size, 0u);
  }
  EXPECT_EQ(malloc_bytes_in_use(), malloc_before);

  Image<unsigned char> image = decode(photo, kImageFormatRGB);
  EXPECT_EQ(image.width, 32u);
  Encoded encoded;
  encode(image, 90, &encoded);
  EXPECT_GT(encoded.size, 0u);
}

// Expects a fatal error of a decode of bytes that are not a JPEG, of a
// decode into no format and of an encode without channels each to print
// the library's message and end the process with status 1.
void expect_fatal_errors_to_exit() {
  std::vector<unsigned char> not_jpeg = {'n', 'o', 't', ' ', 'a',
                                         ' ', 'j', 'p', 'e', 'g'};
  EXPECT_EXIT(decode(not_jpeg, kImageFormatRGB), testing::ExitedWithCode(1),
              "Not a JPEG file: starts with 0x6e 0x6f");
  auto photo = fixture("photo.jpg");
  EXPECT_EXIT(decode(photo, kImageFormatNone), testing::ExitedWithCode(1),
              "Application transferred too few scanlines");
  Image<unsigned char> none;
  none.allocate(8, 8, kImageFormatNone, 1);
  EXPECT_EXIT(
      {
        Encoded encoded;
        encode(none, 90, &encoded);
      },
      testing::ExitedWithCode(1), "");
}

// Fatal library errors print the library's message and end the process
// with status 1, and do so again once the throwing mode is turned off.
TEST(JPEGCodecDeathTest, FatalErrorsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  JPEGCodec::set_fatal_errors(JPEGCodec::FatalErrors::kThrow);
  JPEGCodec::set_fatal_errors(JPEGCodec::FatalErrors::kExit);
  expect_fatal_errors_to_exit();
  std::vector<unsigned char> empty;
  EXPECT_EXIT(decode(empty, kImageFormatRGB), testing::ExitedWithCode(1),
              "Not a JPEG file");
  auto photo = fixture("photo.jpg");
  EXPECT_EXIT(decode(photo, static_cast<ImageFormat>(5)),
              testing::ExitedWithCode(1),
              "Application transferred too few scanlines");
}

// Where no code sets the mode, fatal errors keep the library's handling.
// The threadsafe style runs each statement in a fresh run of this binary
// that runs this test alone, so no mode set by another test reaches it.
TEST(JPEGCodecDeathTest, FatalErrorsEndTheProcessByDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  expect_fatal_errors_to_exit();
}

}  // namespace
