#include "base/image.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "base/asset_manager.h"
#include "base/asset_path.h"
#include "base/gadget/sysctl.h"
#include "platform/sysctl.h"
#include "resources/archive_test_util.h"
#include "resources/image_test_util.h"
#include "support/sample_archive.h"

namespace {

using image_test::facade_bytes_in_use;
using image_test::page_aligned;

TEST(ImageFormatTest, ChannelsOfEachFormat) {
  const struct {
    int format;
    int channels;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 4}, {5, 0}, {-1, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(format_channels(static_cast<ImageFormat>(cases[i].format)),
              cases[i].channels)
        << "case " << i;
  }
}

TEST(ImageFormatTest, FormatOfEachChannelCount) {
  const struct {
    int channels;
    ImageFormat format;
  } cases[] = {{0, kImageFormatNone}, {1, kImageFormatGray},
               {2, kImageFormatNone}, {3, kImageFormatRGB},
               {4, kImageFormatRGBA}, {5, kImageFormatNone},
               {-3, kImageFormatNone}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(channels_format(cases[i].channels), cases[i].format)
        << "case " << i;
  }
}

TEST(ImageTest, Strides) {
  const struct {
    uint32_t width;
    ImageFormat format;
    int alignment;
    int stride;
  } cases[] = {
      {10, kImageFormatRGB, 16, 32},  {10, kImageFormatGray, 1, 10},
      {3, kImageFormatRGBA, 4, 12},   {5, kImageFormatRGB, 4, 16},
      {0, kImageFormatRGB, 16, 0},    {1, kImageFormatGray, 64, 64},
      {64, kImageFormatGray, 64, 64}, {65, kImageFormatGray, 64, 128},
      {7, kImageFormatRGB, 3, 21},    {4, kImageFormatNone, 8, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(image_stride(cases[i].width, format_channels(cases[i].format),
                           cases[i].alignment),
              cases[i].stride);
    Image<unsigned char> image;
    image.allocate(cases[i].width, 3, cases[i].format, cases[i].alignment);
    EXPECT_EQ(image.stride, cases[i].stride);
    EXPECT_EQ(image.width, cases[i].width);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.channels,
              static_cast<uint32_t>(format_channels(cases[i].format)));
    EXPECT_EQ(image.format, cases[i].format);
    EXPECT_EQ(image.alignment, cases[i].alignment);
    ASSERT_NE(image.data, nullptr);
    EXPECT_TRUE(page_aligned(image.data, page_size()));
  }
}

TEST(ImageTest, BufferStartsOnThePageSizeReported) {
  // A machine with 16 KiB pages.
  platform::ScopedFakeSysctl sysctl;
  sysctl.set_u64("hw.pagesize", 16384);
  ASSERT_EQ(page_size(), 16384);
  for (int alignment : {1, 3, 16, 4096}) {
    Image<unsigned char> image;
    image.allocate(33, 7, kImageFormatRGB, alignment);
    EXPECT_TRUE(page_aligned(image.data, 16384)) << alignment;
  }
}

TEST(ImageTest, DestructorAndMovesFreeTheBufferOnce) {
  const int64_t before = facade_bytes_in_use();
  {
    Image<unsigned char> a;
    a.allocate(100, 100, kImageFormatRGBA, 1);
    EXPECT_GE(facade_bytes_in_use() - before, 40000);
    Image<unsigned char> b(std::move(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(b.width, 100u);
    Image<unsigned char> c;
    c.allocate(10, 10, kImageFormatGray, 1);
    c = std::move(b);  // frees c's own buffer
    EXPECT_EQ(c.stride, 400);
    EXPECT_EQ(b.data, nullptr);
    c.reset();
    EXPECT_EQ(c.data, nullptr);
  }
  EXPECT_EQ(facade_bytes_in_use(), before);
}

TEST(ImageTest, SizesOutsideIntAreRefused) {
  const int64_t before = facade_bytes_in_use();
  const struct {
    uint32_t width;
    uint32_t height;
    ImageFormat format;
    int alignment;
  } cases[] = {
      {65500, 65500, kImageFormatRGBA, 1},   // height × stride
      {0x40000000, 1, kImageFormatRGBA, 1},  // width × channels
      {0x7FFFFFFF, 1, kImageFormatGray, 2},  // rounding up the row
      {1, 1, kImageFormatRGB, 0},            // no alignment
      {1, 1, kImageFormatRGB, -4},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Image<unsigned char> image;
    EXPECT_THROW(image.allocate(cases[i].width, cases[i].height,
                                cases[i].format, cases[i].alignment),
                 std::runtime_error);
    EXPECT_EQ(image.data, nullptr);
  }
  EXPECT_EQ(facade_bytes_in_use(), before);
}

TEST(ImageTest, Maximum) {
  EXPECT_EQ(Image<unsigned char>().maximum(), 255);
  EXPECT_EQ(Image<unsigned short>().maximum(), 65535);
  EXPECT_EQ(Image<float>().maximum(), 1.0f);
}

// The sample archive holds resources/images/: gray.png, rgb.png, rgba.png,
// photo.jpg and photo.jpeg.
class FindImageTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::load_sample_archive();
    if (!AssetManager::instance().has_archive("vantorell.qarx")) {
      AssetManager::instance().load_archive("vantorell.qarx");
    }
  }
};

TEST_F(FindImageTest, CodecByExtension) {
  const struct {
    const char* path;
    uint32_t width;
    ImageFormat native;
  } cases[] = {
      {"images/rgb.png", 4, kImageFormatRGB},
      {"images/RGB.PNG", 4, kImageFormatRGB},
      {"/images/gray.png", 4, kImageFormatGray},
      {"images/rgba.Png", 4, kImageFormatRGBA},
      {"images/photo.jpg", 32, kImageFormatRGB},
      {"IMAGES/PHOTO.JPEG", 32, kImageFormatRGB},
      {"images/photo.JPG", 32, kImageFormatRGB},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    Image<unsigned char> image = AssetManager::instance().find_image(
        AssetPath(cases[i].path), kImageFormatNative, 16);
    EXPECT_EQ(image.width, cases[i].width);
    EXPECT_EQ(image.format, cases[i].native);
    EXPECT_EQ(image.alignment, 16);
    EXPECT_EQ(image.stride % 16, 0);
    EXPECT_TRUE(page_aligned(image.data, page_size()));
  }
  Image<unsigned char> gray = AssetManager::instance().find_image(
      AssetPath("images/rgb.png"), kImageFormatGray, 1);
  EXPECT_EQ(gray.data[0], 76);
  EXPECT_EQ(gray.data[1], 149);
  EXPECT_EQ(gray.data[2], 29);
  EXPECT_EQ(gray.data[3], 255);
  EXPECT_EQ(gray.data[4], 128);
}

TEST_F(FindImageTest, Failures) {
  AssetManager& manager = AssetManager::instance();
  const int64_t before = facade_bytes_in_use();
  EXPECT_EQ(archive_test::error_text([&] {
              manager.find_image(AssetPath("images/Missing.PNG"),
                                 kImageFormatRGB, 1);
            }),
            "Unable to find asset \"images/missing.png\"");
  EXPECT_EQ(archive_test::error_text([&] {
              manager.find_image(AssetPath("images/none.gif"), kImageFormatRGB,
                                 1);
            }),
            "Unable to find asset \"images/none.gif\"");
  EXPECT_EQ(archive_test::error_text([&] {
              manager.find_image(AssetPath("l10n/EN.JSON"), kImageFormatRGB, 1);
            }),
            "Unsupported image format \".json\"");
  EXPECT_EQ(facade_bytes_in_use(), before);
}

TEST(FindImageOwnArchiveTest, ExtensionAloneChoosesTheCodec) {
  archive_test::ArchiveDir dir;
  const auto jpeg = image_test::fixture("photo.jpg");
  const auto png = image_test::fixture("gray.png");
  dir.write("tree/imgtest/pic", std::string(png.begin(), png.end()));
  dir.write("tree/imgtest/jpeg_bytes.png",
            std::string(jpeg.begin(), jpeg.end()));
  dir.write("tree/imgtest/logo.PNG", std::string(png.begin(), png.end()));
  ASSERT_EQ(archive_test::run_packer(
                {"-o", dir.file("images_test.qarx"), dir.file("tree")}),
            0);
  AssetManager& manager = AssetManager::instance();
  manager.load_archive("images_test.qarx");

  // A present file without an extension.
  testing::internal::CaptureStderr();
  EXPECT_EQ(archive_test::error_text([&] {
              manager.find_image(AssetPath("imgtest/pic"), kImageFormatGray, 1);
            }),
            "Unsupported image format \"\"");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR:asset_manager(133)] Unsupported image format \"\""),
            std::string::npos)
      << log;
  // JPEG bytes under a .png name go to the PNG codec, which refuses them.
  EXPECT_EQ(archive_test::error_text([&] {
              manager.find_image(AssetPath("imgtest/jpeg_bytes.png"),
                                 kImageFormatRGB, 1);
            }),
            "Not a PNG file");
  // Keys keep the archive's case, so only a lower-case name is found.
  EXPECT_EQ(archive_test::error_text([&] {
              manager.find_image(AssetPath("imgtest/logo.PNG"),
                                 kImageFormatGray, 1);
            }),
            "Unable to find asset \"imgtest/logo.png\"");
}

}  // namespace
