#include "decode/picture_header.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_data.hpp"
#include "engine/engine.hpp"
#include "engine/peak_memory.hpp"
#include "peak_model.hpp"
#include "platform/file.hpp"
#include "support/heic_builder.hpp"

namespace fennow::engine {
namespace {

namespace fs = std::filesystem;
namespace td = fennow::test_data;

std::size_t pixel_bytes(PixelLayout layout) { return channel_count(layout) * bytes_per_sample(sample_type(layout)); }

std::optional<PictureHeader> header_of(const fs::path& path, InputFormat format) {
  auto file = platform::open_regular_file(path);
  if (!file) return std::nullopt;
  FileSource source(std::move(*file));
  return read_picture_header(source, format);
}

// Every picture the decoders read from the fixture folders: the header states its size (either way
// up, as EXIF may turn it) and a layout at least as large as the one decoded.
TEST(PictureHeader, StatesWhatTheDecodersMakeOfEveryFixture) {
  std::vector<fs::path> files;
  for (const fs::path& folder : {td::kGoImage / "testdata", td::kGoXImageTestdata, td::kPixbufTests}) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "fixture packages are not installed";
  int checked = 0;
  for (const fs::path& path : files) {
    const FormatProbe probe = probe_format(path);
    if (!probe.format || probe.animated) continue;
    auto decoded = load_image(path);
    if (!decoded) continue;
    const auto header = header_of(path, *probe.format);
    ASSERT_TRUE(header) << path;
    const RasterImage& image = decoded->image;
    const bool same = header->width == image.width && header->height == image.height;
    const bool turned = header->width == image.height && header->height == image.width;
    EXPECT_TRUE(same || turned) << path << ": " << header->width << "x" << header->height << " decoded " << image.width
                                << "x" << image.height;
    EXPECT_GE(pixel_bytes(header->layout), pixel_bytes(image.layout)) << path;
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

TEST(PictureHeader, ProgressiveJpegsCountTheirCoefficientsAndHeicStatesItsPicture) {
  const fs::path folder = td::kGoImage / "testdata";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "golang-1.19-src is not installed";
  const auto baseline = header_of(folder / "video-001.q50.420.jpeg", InputFormat::Jpeg);
  const auto progressive = header_of(folder / "video-001.q50.420.progressive.jpeg", InputFormat::Jpeg);
  const auto full = header_of(folder / "video-001.q50.444.progressive.jpeg", InputFormat::Jpeg);
  ASSERT_TRUE(baseline && progressive && full);
  EXPECT_EQ(baseline->decoder_extra_bytes, 0U);
  // 150×103 in 8×8 blocks of 128 bytes: luma 19×13, two chroma planes at half size 10×7 (4:2:0), or
  // three full planes (4:4:4).
  EXPECT_EQ(progressive->decoder_extra_bytes, (19U * 13 + 2 * 10 * 7) * 128);
  EXPECT_EQ(full->decoder_extra_bytes, 3U * 19 * 13 * 128);

  test_heic::HeicShape shape;
  shape.width = 64;
  shape.height = 40;
  const std::vector<std::uint8_t> heic = test_heic::make_heic(shape);
  if (heic.empty()) GTEST_SKIP() << "no HEVC encoder";
  MemorySource source(heic);
  const auto header = read_picture_header(source, InputFormat::Heic);
  ASSERT_TRUE(header);
  // The picture libheif delivers, not the coded extent (which the encoder may pad to whole blocks).
  EXPECT_EQ(header->width, 64U);
  EXPECT_EQ(header->height, 40U);
}

TEST(PictureHeader, JunkAndCutHeadersStateNothing) {
  const std::string png_cut("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 18);
  const std::string jpeg_without_frame("\xff\xd8\xff\xe0\0\x04xx\xff\xda\0\x02", 12);
  const std::string empty_gif("GIF89a\0\0\0\0", 10);
  struct Case {
    InputFormat format;
    std::string bytes;
  };
  const Case cases[] = {{InputFormat::Png, png_cut},
                        {InputFormat::Jpeg, jpeg_without_frame},
                        {InputFormat::Gif, empty_gif},
                        {InputFormat::Webp, "RIFF\0\0\0\0WEBPVP8Z"},
                        {InputFormat::Tiff, "II*\0\xff\xff\xff\xff"},
                        {InputFormat::Heic, "\0\0\0\x08meta"},
                        {InputFormat::Bmp, "BM"}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    MemorySource source(bytes);
    EXPECT_FALSE(read_picture_header(source, c.format)) << json_text(c.format);
  }
}

// The model against the peaks it was measured from (196 MP RGB, resident bytes above the idle
// process): each within a fifth above, never below.
TEST(ExpectedPeak, CoversTheMeasuredPeaks) {
  const PictureHeader photo{14000, 14000, PixelLayout::Rgb8, 14000ULL * 14000 * 3 / 2};  // progressive 4:2:0
  ProcessOptions jpeg;
  jpeg.format = OutputFormat::Jpeg;
  const std::uint64_t measured = 1899'000'000;  // JPEG in, JPEG out, no shrink
  const std::uint64_t expected = expected_peak_bytes(photo, InputFormat::Jpeg, 20'900'000, jpeg);
  EXPECT_GE(expected, measured);
  EXPECT_LE(expected, measured * 6 / 5);

  ProcessOptions shrunk = jpeg;
  shrunk.resize = {ResizeMode::Kind::LongEdge, 2048, 0, 0, 0.0f};
  EXPECT_LT(expected_peak_bytes(photo, InputFormat::Jpeg, 20'900'000, shrunk), expected);
  ProcessOptions png = jpeg;
  png.format = OutputFormat::Png;
  EXPECT_GT(expected_peak_bytes(photo, InputFormat::Jpeg, 20'900'000, png), expected);

  // A header claiming more than a decoder may allocate fails before allocating: it costs its file.
  const PictureHeader claimed{65535, 65535, PixelLayout::Rgba8, 0};
  EXPECT_LT(expected_peak_bytes(claimed, InputFormat::Png, 100, png), std::uint64_t{16} << 20);
}

TEST(ExpectedPeak, AFileWithoutAReadableHeaderCostsAboutItself) {
  const fs::path missing = fs::temp_directory_path() / "fennow-no-such-picture.jpg";
  EXPECT_LT(expected_peak_memory(missing, ProcessOptions{}), std::uint64_t{16} << 20);
}

}  // namespace
}  // namespace fennow::engine
