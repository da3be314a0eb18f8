/*
 * Checks each decoder (JPEG, PNG, GIF, WebP, with BMP and TIFF in the size tests) through the
 * engine's file loader: the pixel layout it picks, exact samples, EXIF handling and orientation,
 * and the failure code for broken, hostile or oversized input. Most tests build a file in memory
 * with the fixture builders, write it to a fresh temporary directory with `load_bytes`, and
 * inspect the returned `DecodedImage`. Byte-patching helpers rewrite the declared size of a JPEG
 * or PNG, so that a tiny file can claim a huge picture. Sparse files and a forked child with a
 * lowered address-space limit test the gap between file size, picture size and real memory. Tests
 * that read installed sample suites skip themselves, or their missing files, when those are
 * absent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include <cstdlib>
#include <cstring>

#include "common/sanitizers.hpp"
#include "common/test_data.hpp"
#include "decode/decoders.hpp"
#include "engine/engine.hpp"
#include "support/bmp_builder.hpp"
#include "support/image_fixtures.hpp"
#include "support/tiff_builder.hpp"

using namespace fennow::engine;
using namespace fennow::test_images;

namespace {

// Roots of optional sample-image suites; each test that reads them first checks that they exist
// and skips otherwise.
const std::filesystem::path& kGoImages = fennow::test_data::kGoImage;
const std::filesystem::path& kGoXImages = fennow::test_data::kGoXImageTestdata;
const std::filesystem::path& kPixbufTests = fennow::test_data::kPixbufTests;

// Loads bytes written under `name` (the extension matters) in a fresh temp dir.
fennow::Result<DecodedImage> load_bytes(const std::string& name, const Bytes& bytes) {
  // The directory outlives the decode because `load_image` returns before `dir` is destroyed, so
  // the result holds no reference to the file.
  TempDir dir;
  return load_image(dir.write(name, bytes));
}

// Returns the channels of one pixel from an interleaved, row-major 8-bit raster, with no bounds
// check. For example, pixel (3, 3) of an 8-wide RGB image starts at (3 × 8 + 3) × 3 = 81 and
// covers samples 81 to 83.
std::vector<std::uint8_t> pixel(const RasterImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t c = image.channels();
  const auto& samples = image.u8();
  const std::size_t at = (std::size_t{y} * image.width + x) * c;
  return {samples.begin() + static_cast<std::ptrdiff_t>(at), samples.begin() + static_cast<std::ptrdiff_t>(at + c)};
}

void expect_near(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want, int tolerance) {
  // Inside a void helper, a failed ASSERT ends only this helper; the calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

// A JPEG's SOF frame header patched to other dimensions (everything else unchanged).
Bytes with_jpeg_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  // Walks the marker segments from just past SOI (offset 2): byte i+1 is the marker code and
  // i+2..i+3 the big-endian segment length, which counts itself but not the two marker bytes. The
  // `i + 9` bound keeps the four size bytes of a frame header in range.
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    const std::uint8_t marker = jpeg[i + 1];
    const std::size_t length = std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
    // 0xC0 and 0xC2 are the baseline and progressive frame headers; after the length (i+2..3) and
    // the precision byte (i+4) come height (i+5..6) and width (i+7..8), both big-endian.
    if (marker == 0xc0 || marker == 0xc2) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
    i += 2 + length;
  }
  // Reached only when no frame header appears before the walk runs out, which would make every
  // later expectation meaningless.
  ADD_FAILURE() << "no SOF marker";
  return jpeg;
}

// A PNG's IHDR patched to other dimensions, CRC recomputed.
Bytes with_png_size(Bytes png, std::uint32_t width, std::uint32_t height) {
  // PNG layout: an 8-byte signature, then IHDR's length (8..11), type (12..15), width (16..19) and
  // height (20..23), both written big-endian here.
  for (int k = 0; k < 4; ++k) {
    png[16 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(width >> (24 - 8 * k));
    png[20 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(height >> (24 - 8 * k));
  }
  // The CRC covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is stored at
  // 29..32, just after IHDR's data ends at 28.
  const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
  for (int k = 0; k < 4; ++k) png[29 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  return png;
}

}  // namespace

// ------------------------------------------------------------------ JPEG

TEST(JpegDecoder, ColourSpacesBecomeGreyOrRgb) {
  // Each 4-byte CMYK sample repeated for all 64 pixels of the default 8×8 frame; the expected
  // decoded colour is (255, 0, 255).
  const Bytes ink = {255, 0, 255, 255};  // Adobe-inverted CMYK: no cyan or yellow ink, full magenta, no black
  Bytes cmyk;
  for (int i = 0; i < 64; ++i) cmyk.insert(cmyk.end(), ink.begin(), ink.end());
  Bytes rgb;
  for (int i = 0; i < 64; ++i) rgb.insert(rgb.end(), {200, 40, 90});
  struct Case {
    const char* name;
    JpegShape shape;
    PixelLayout layout;
    std::vector<std::uint8_t> first_pixel;
  };
  const Case cases[] = {
      {"grey", {.color = JpegColor::Grey, .samples = Bytes(64, 77)}, PixelLayout::L8, {77}},
      {"rgb", {.samples = rgb}, PixelLayout::Rgb8, {200, 40, 90}},
      {"progressive", {.samples = rgb, .progressive = true}, PixelLayout::Rgb8, {200, 40, 90}},
      {"cmyk", {.color = JpegColor::Cmyk, .samples = cmyk}, PixelLayout::Rgb8, {255, 0, 255}},
      {"ycck", {.color = JpegColor::Ycck, .samples = cmyk}, PixelLayout::Rgb8, {255, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = load_bytes("x.jpg", make_jpeg(c.shape));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->image.layout, c.layout);
    EXPECT_EQ(decoded->image.width, 8u);
    EXPECT_FALSE(decoded->colorConverted);
    // Pixel (3, 3) sits inside the uniform block; a tolerance of 4 allows for lossy rounding.
    expect_near(pixel(decoded->image, 3, 3), c.first_pixel, 4);
  }
}

TEST(JpegDecoder, KeepsTheExifBlockInTiffForm) {
  JpegShape shape;
  shape.exif = exif_with_orientation(1);
  auto decoded = load_bytes("x.jpg", make_jpeg(shape));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->exif, shape.exif);
  // Without an EXIF segment the field stays empty rather than holding an empty block.
  EXPECT_FALSE(load_bytes("y.jpg", make_jpeg(JpegShape{}))->exif.has_value());
}

TEST(JpegDecoder, OrientationTurnsThePictureUpright) {
  JpegShape shape{.width = 40, .height = 30};
  shape.exif = exif_with_orientation(6);
  auto decoded = load_bytes("x.jpg", make_jpeg(shape));
  ASSERT_TRUE(decoded.ok());
  // Orientation 6 is a quarter turn, so the 40×30 picture comes back 30×40.
  EXPECT_EQ(decoded->image.width, 30u);
  EXPECT_EQ(decoded->image.height, 40u);
  EXPECT_EQ(decoded->exif, shape.exif);  // the block itself is left for the EXIF rebuild
}

TEST(JpegDecoder, RefusesOversizedAndTruncatedFiles) {
  // A 1.4 KB header that claims 64250 × 64250 pixels fails before anything large is allocated.
  const Bytes bomb = with_jpeg_size(make_jpeg(JpegShape{}), 64250, 64250);
  auto refused = load_bytes("bomb.jpg", bomb);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "decode_failed");

  const Bytes whole = make_jpeg(JpegShape{.width = 64, .height = 64, .quality = 90});
  auto half =
      load_bytes("half.jpg", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  ASSERT_FALSE(half.ok());
  EXPECT_EQ(half.error().code, "decode_failed");
  // A file that only lacks its final end marker still holds every row.
  auto no_eoi = load_bytes("no-eoi.jpg", Bytes(whole.begin(), whole.end() - 2));
  EXPECT_TRUE(no_eoi.ok()) << no_eoi.error().message;

  // 200 bytes hold the headers but no complete scan data.
  const Bytes header_only(whole.begin(), whole.begin() + 200);
  EXPECT_EQ(load_bytes("header.jpg", header_only).error().code, "decode_failed");
}

// A progressive file whose first scan is repeated: libjpeg only warns about each copy, so without a
// limit a few kilobytes could keep a worker busy for minutes.
TEST(JpegDecoder, RefusesEndlessScans) {
  // Finds the first SOS segment (marker 0xDA) by walking the segment lengths, then scans forward
  // through the entropy-coded data. That data ends at the first 0xFF not followed by 0x00 (a
  // stuffed byte) or by 0xD0..0xD7 (a restart marker).
  const Bytes file = make_jpeg(JpegShape{.width = 16, .height = 16, .progressive = true});
  std::size_t sos = 2;
  while (sos + 4 < file.size() && file[sos + 1] != 0xda) sos += 2 + (std::size_t{file[sos + 2]} << 8 | file[sos + 3]);
  std::size_t end = sos + 2 + (std::size_t{file[sos + 2]} << 8 | file[sos + 3]);
  while (end + 1 < file.size() &&
         !(file[end] == 0xff && file[end + 1] != 0 && (file[end + 1] < 0xd0 || file[end + 1] > 0xd7)))
    ++end;
  // `scan` is the first scan's header plus its coded data. The file is rebuilt as everything up to
  // that scan's end, 600 copies of it, then the rest of the original file.
  const Bytes scan(file.begin() + static_cast<std::ptrdiff_t>(sos), file.begin() + static_cast<std::ptrdiff_t>(end));
  Bytes endless(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
  for (int i = 0; i < 600; ++i) endless.insert(endless.end(), scan.begin(), scan.end());
  endless.insert(endless.end(), file.begin() + static_cast<std::ptrdiff_t>(end), file.end());
  auto decoded = load_bytes("scans.jpg", endless);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().code, "decode_failed");
  // Only the word "scans" is required of the message, so its wording may change.
  EXPECT_NE(decoded.error().message.find("scans"), std::string::npos) << decoded.error().message;
}

TEST(JpegDecoder, RealFiles) {
  // The first sample file stands for the whole suite; every other missing case is skipped one by
  // one further down.
  if (!std::filesystem::exists(kGoImages / "testdata/video-001.jpeg"))
    GTEST_SKIP() << "golang-1.19-src is not installed";
  struct Case {
    std::filesystem::path path;
    const char* code;
    std::uint32_t width;
  };
  const Case cases[] = {
      {kGoImages / "testdata/video-001.jpeg", nullptr, 150},
      {kGoImages / "testdata/video-001.progressive.jpeg", nullptr, 150},
      {kGoImages / "testdata/video-001.cmyk.jpeg", nullptr, 150},
      {kGoImages / "testdata/video-001.q50.410.progressive.jpeg", nullptr, 150},
      {kGoImages / "testdata/video-005.gray.q50.2x2.progressive.jpeg", nullptr, 150},
      {kPixbufTests / "premature-end.jpg", "decode_failed", 0},
      {kPixbufTests / "large.jpg", "decode_failed", 0},  // 22500 × 33300: beyond the allocation limit
      {kPixbufTests / "test-images/fail/CVE-2017-2862.jpg", "decode_failed", 0},
  };
  for (const auto& c : cases) {
    if (!std::filesystem::exists(c.path)) continue;
    auto decoded = load_image(c.path);
    // A null code marks a file that must decode; any other case must fail with that code.
    if (c.code == nullptr) {
      ASSERT_TRUE(decoded.ok()) << c.path << ": " << decoded.error().message;
      EXPECT_EQ(decoded->image.width, c.width) << c.path;
    } else {
      ASSERT_FALSE(decoded.ok()) << c.path;
      EXPECT_EQ(decoded.error().code, c.code) << c.path;
    }
  }
}

// ------------------------------------------------------------------ PNG

TEST(PngDecoder, LayoutsFollowColourTypeDepthAndTransparency) {
  // Every shape keeps the builder's default 4×3 size, which is why the sample count below is 4 × 3
  // × channels.
  struct Case {
    const char* name;
    PngShape shape;
    PixelLayout layout;
  };
  // A tRNS chunk adds an alpha channel, so grey becomes La8 and 16-bit RGB becomes Rgba16. Depths
  // below 8 widen to L8, and a palette expands to Rgb8, or to Rgba8 when tRNS is present.
  const Case cases[] = {
      {"grey 1-bit", {.color_type = 0, .bit_depth = 1}, PixelLayout::L8},
      {"grey 8", {.color_type = 0}, PixelLayout::L8},
      {"grey 16", {.color_type = 0, .bit_depth = 16}, PixelLayout::L16},
      {"grey + tRNS", {.color_type = 0, .trns = {0, 11}}, PixelLayout::La8},
      {"grey alpha 8", {.color_type = 4}, PixelLayout::La8},
      {"grey alpha 16", {.color_type = 4, .bit_depth = 16}, PixelLayout::La16},
      {"rgb 8", {.color_type = 2}, PixelLayout::Rgb8},
      {"rgb 16", {.color_type = 2, .bit_depth = 16}, PixelLayout::Rgb16},
      {"rgb + tRNS 16", {.color_type = 2, .bit_depth = 16, .trns = {0, 1, 0, 2, 0, 3}}, PixelLayout::Rgba16},
      {"rgba 8", {.color_type = 6}, PixelLayout::Rgba8},
      {"rgba 16 interlaced", {.color_type = 6, .bit_depth = 16, .interlaced = true}, PixelLayout::Rgba16},
      {"palette",
       {.color_type = 3, .bit_depth = 2, .palette_rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
       PixelLayout::Rgb8},
      {"palette + tRNS",
       {.color_type = 3,
        .samples = std::vector<std::uint16_t>(12, 1),
        .palette_rgb = {1, 2, 3, 4, 5, 6},
        .trns = {255, 128}},
       PixelLayout::Rgba8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = load_bytes("x.png", make_png(c.shape));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->image.layout, c.layout);
    EXPECT_EQ(decoded->image.sample_count(), std::size_t{4} * 3 * channel_count(c.layout));
  }
}

TEST(PngDecoder, SamplesArriveExactlyAndInHostOrder) {
  PngShape deep{.width = 2, .height = 1, .color_type = 2, .bit_depth = 16};
  deep.samples = {0x0102, 0xfffe, 0x8000, 1, 2, 3};
  auto decoded = load_bytes("deep.png", make_png(deep));
  ASSERT_TRUE(decoded.ok());
  // PNG stores 16-bit samples big-endian, so equality with the plain host-order values shows that
  // they are swapped on a little-endian host.
  EXPECT_EQ(decoded->image.data<std::uint16_t>(), deep.samples);

  PngShape palette{.width = 2,
                   .height = 1,
                   .color_type = 3,
                   .samples = {1, 0},
                   .palette_rgb = {10, 20, 30, 40, 50, 60},
                   .trns = {7}};
  decoded = load_bytes("palette.png", make_png(palette));
  ASSERT_TRUE(decoded.ok());
  // Index 1 comes first and maps to (40, 50, 60). tRNS lists alpha only for entry 0, so entry 1
  // gets 255 and entry 0 gets 7.
  EXPECT_EQ(decoded->image.u8(), (std::vector<std::uint8_t>{40, 50, 60, 255, 10, 20, 30, 7}));

  PngShape bits{.width = 3, .height = 1, .color_type = 0, .bit_depth = 1, .samples = {1, 0, 1}};
  decoded = load_bytes("bits.png", make_png(bits));
  ASSERT_TRUE(decoded.ok());
  // 1-bit grey is scaled up to the full 8-bit range, so a set bit reads 255.
  EXPECT_EQ(decoded->image.u8(), (std::vector<std::uint8_t>{255, 0, 255}));

  PngShape plain{.width = 5, .height = 7, .color_type = 6};
  PngShape interlaced = plain;
  interlaced.interlaced = true;
  // Interlaced and plain encodings of the same 5×7 picture must yield identical samples.
  EXPECT_EQ(load_bytes("a.png", make_png(plain))->image.u8(), load_bytes("b.png", make_png(interlaced))->image.u8());
}

TEST(PngDecoder, FindsTheExifChunkBeforeOrAfterTheImageData) {
  const Bytes first = exif_with_orientation(1);
  const Bytes second = exif_with_orientation(3);
  PngShape before, after, both;
  before.exif_before_idat = first;
  after.exif_after_idat = first;
  both.exif_before_idat = first;
  both.exif_after_idat = second;
  EXPECT_EQ(load_bytes("before.png", make_png(before))->exif, first);
  EXPECT_EQ(load_bytes("after.png", make_png(after))->exif, first);
  // With a chunk on each side of the image data, the one before IDAT wins.
  EXPECT_EQ(load_bytes("both.png", make_png(both))->exif, first);
  EXPECT_FALSE(load_bytes("none.png", make_png(PngShape{}))->exif.has_value());
}

TEST(PngDecoder, OrientationFromAnExifChunkAfterTheImageData) {
  PngShape shape{.width = 3, .height = 2};
  shape.exif_after_idat = exif_with_orientation(8);
  auto decoded = load_bytes("x.png", make_png(shape));
  ASSERT_TRUE(decoded.ok());
  // Orientation 8 turns the 3×2 picture into 2×3 even though the chunk follows the pixel data.
  EXPECT_EQ(decoded->image.width, 2u);
  EXPECT_EQ(decoded->image.height, 3u);
}

// Some writers put the "Exif\0\0" of the JPEG segment in front of the block, which libpng refuses.
TEST(PngDecoder, ExifChunksWithTheExifHeaderKeepTheirBlockAndOrientation) {
  const Bytes block = exif_with_orientation(6);
  Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
  prefixed.insert(prefixed.end(), block.begin(), block.end());
  PngShape before{.width = 3, .height = 2};
  PngShape after{.width = 3, .height = 2};
  before.exif_before_idat = prefixed;
  after.exif_after_idat = prefixed;
  for (const PngShape& shape : {before, after}) {
    auto decoded = load_bytes("x.png", make_png(shape));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->exif, block);
    EXPECT_EQ(decoded->image.width, 2u) << "orientation 6 turns the picture";
  }

  // Neither form is no EXIF block; a damaged chunk gives way to the next intact one.
  PngShape junk;
  // The bytes after the prefix do not form a TIFF header, so neither the raw nor the prefixed
  // reading yields a block.
  junk.exif_before_idat = Bytes{'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 0, 42};
  EXPECT_FALSE(load_bytes("junk.png", make_png(junk))->exif.has_value());
  PngShape second;
  second.exif_after_idat = exif_with_orientation(3);
  Bytes damaged = png_chunk("eXIf", prefixed);
  // Flipping the last CRC byte damages the chunk inserted before IDAT; the intact chunk after the
  // pixels must then supply the block.
  damaged.back() ^= 0xff;
  EXPECT_EQ(load_bytes("crc.png", insert_png_chunk(make_png(second), damaged, "IDAT"))->exif, exif_with_orientation(3));

  // The block goes on to the output as any other PNG's does, by the metadata policy.
  TempDir dir;
  const auto path = dir.write("photo.png", make_png(after));
  ProcessOptions options;
  options.format = OutputFormat::Jpeg;
  // The same input is converted to JPEG under both policies; the turn is applied in either case,
  // but the EXIF block survives only under KeepAll.
  for (const MetadataPolicy policy : {MetadataPolicy::KeepAll, MetadataPolicy::StripAll}) {
    options.metadata = policy;
    auto processed = process_image(path, options, [] { return false; });
    ASSERT_TRUE(processed.ok()) << processed.error().message;
    auto output = load_bytes("out.jpg", processed->bytes);
    ASSERT_TRUE(output.ok());
    EXPECT_EQ(output->image.width, 2u);
    EXPECT_EQ(output->exif.has_value(), policy == MetadataPolicy::KeepAll);
  }
}

TEST(PngDecoder, RefusesBrokenAndOversizedFiles) {
  const Bytes good = make_png(PngShape{});
  Bytes bad_crc = good;
  // IHDR's CRC occupies bytes 29 to 32.
  bad_crc[30] ^= 0xff;  // inside IHDR's CRC
  Bytes bad_data = good;
  bad_data[bad_data.size() - 20] ^= 0x5a;  // inside IDAT
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 20))},
      {"header only", Bytes(good.begin(), good.begin() + 33)},
      {"IHDR CRC", bad_crc},
      {"IDAT damage", bad_data},
      {"20000 x 20000 RGB without pixels", with_png_size(good, 20000, 20000)},
      {"zero width", with_png_size(good, 0, 3)},
  };
  for (const auto& c : cases) {
    auto decoded = load_bytes("x.png", c.bytes);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error().code, "decode_failed") << c.name;
  }
}

TEST(PngDecoder, PngSuiteLayouts) {
  const auto suite = kGoImages / "png/testdata/pngsuite";
  // Skips the whole test when the suite directory is missing; single files are not checked one by
  // one, so one absent file fails.
  if (!std::filesystem::exists(suite)) GTEST_SKIP() << "golang-1.19-src is not installed";
  struct Case {
    const char* file;
    PixelLayout layout;
    std::uint32_t width;
  };
  const Case cases[] = {
      {"basn0g01.png", PixelLayout::L8, 32},    {"basn0g02.png", PixelLayout::L8, 32},
      {"basn0g04.png", PixelLayout::L8, 32},    {"basn0g08.png", PixelLayout::L8, 32},
      {"basn0g16.png", PixelLayout::L16, 32},   {"basn2c08.png", PixelLayout::Rgb8, 32},
      {"basn2c16.png", PixelLayout::Rgb16, 32}, {"basn3p01.png", PixelLayout::Rgb8, 32},
      {"basn3p04.png", PixelLayout::Rgb8, 32},  {"basn3p08-trns.png", PixelLayout::Rgba8, 32},
      {"basn4a08.png", PixelLayout::La8, 32},   {"basn4a16.png", PixelLayout::La16, 32},
      {"basn6a08.png", PixelLayout::Rgba8, 32}, {"basn6a16.png", PixelLayout::Rgba16, 32},
      {"ftbwn0g16.png", PixelLayout::La16, 32}, {"ftp0n3p08.png", PixelLayout::Rgb8, 32},
  };
  for (const auto& c : cases) {
    auto decoded = load_image(suite / c.file);
    ASSERT_TRUE(decoded.ok()) << c.file << ": " << decoded.error().message;
    EXPECT_EQ(decoded->image.layout, c.layout) << c.file;
    EXPECT_EQ(decoded->image.width, c.width) << c.file;
  }
}

// A picture within the engine's limit that the process still cannot hold is that image's failure.
TEST(Decoders, MemoryExhaustionIsDecodeFailed) {
#ifdef FENNOW_UNDER_SANITIZER
  // The child's address-space cap below would fail at once under the sanitizer's shadow mappings.
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#else
  // 12000 × 12000 × 3 = 432,000,000 bytes, a size that the test expects to pass the engine's own
  // limit check.
  const Bytes big = with_png_size(make_png(PngShape{}), 12000, 12000);  // 432 MB of RGB
  TempDir dir;
  const auto path = dir.write("big.png", big);
  // The limit is set in a child process so that the parent, and the other tests, keep their normal
  // address space.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first field of statm is the process's current virtual size in pages; the cap allows that
    // plus 128 MiB, well short of the 432 MB picture.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{128} << 20);
    const rlimit address_space{limit, limit};
    setrlimit(RLIMIT_AS, &address_space);
    auto decoded = load_image(path);
    // `_exit` leaves without running the test framework's exit handlers in the child; status 0
    // means a decode_failed result.
    _exit(!decoded.ok() && decoded.error().code == "decode_failed" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A signal such as an abort or a segfault fails WIFEXITED, so a crash is told apart from a wrong
  // result.
  ASSERT_TRUE(WIFEXITED(status)) << "the decoder crashed when memory ran out";
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

namespace {

// 1 GiB plus 1 MiB, 1,074,790,400 bytes; the tests use it as a file size or offset past the
// allocation limit. It still fits in a 32-bit PNG chunk length and a 32-bit BMP offset.
constexpr std::uint64_t kBeyondLimit = (std::uint64_t{1} << 30) + (std::uint64_t{1} << 20);

// A sparse file: each piece written at its offset, holes between, `size` bytes in all.
std::filesystem::path write_sparse(const TempDir& dir, const std::string& name,
                                   const std::vector<std::pair<std::uint64_t, Bytes>>& pieces, std::uint64_t size) {
  const auto path = dir / name;
  // EXPECT rather than ASSERT because this helper returns a value; a failure is recorded and the
  // later calls then fail too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  for (const auto& [offset, bytes] : pieces) {
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  }
  // Extending with ftruncate leaves the gaps as holes that read back as zeros without using disk
  // blocks.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  return path;
}

// The bytes of a PNG before its IEND chunk, then a chunk of `length` zero bytes that nobody knows,
// an eXIf chunk, and IEND: laid out for write_sparse, with the size of the whole.
std::pair<std::vector<std::pair<std::uint64_t, Bytes>>, std::uint64_t> png_with_huge_chunk(const Bytes& png,
                                                                                           std::uint32_t length,
                                                                                           const Bytes& exif) {
  // IEND is the last 12 bytes (zero length, type, CRC); the new chunks are placed before it.
  const std::size_t iend = png.size() - 12;
  Bytes head(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(iend));
  // The lowercase first letter of this type marks the chunk ancillary, so a reader may skip its
  // contents.
  const Bytes type = {'h', 'u', 'G', 'e'};
  for (int shift = 24; shift >= 0; shift -= 8) head.push_back(static_cast<std::uint8_t>(length >> shift));
  head.insert(head.end(), type.begin(), type.end());
  uLong crc = crc32(0, type.data(), 4);
  const Bytes zeros(std::size_t{1} << 20);
  // The CRC runs over the type and then `length` zeros, fed in 1 MiB steps through crc32_z. The
  // zeros are never stored: the sparse file's hole reads back as exactly these bytes.
  for (std::uint64_t done = 0; done < length; done += zeros.size()) {
    crc = crc32_z(crc, zeros.data(), std::min<std::uint64_t>(zeros.size(), length - done));
  }
  Bytes tail;
  for (int shift = 24; shift >= 0; shift -= 8) tail.push_back(static_cast<std::uint8_t>(crc >> shift));
  const Bytes exif_chunk = png_chunk("eXIf", exif);
  tail.insert(tail.end(), exif_chunk.begin(), exif_chunk.end());
  tail.insert(tail.end(), png.end() - 12, png.end());
  // The tail starts right after the chunk's data; the total size is that offset plus the CRC, the
  // eXIf chunk and IEND.
  const std::uint64_t tail_at = head.size() + std::uint64_t{length};
  return {{{0, head}, {tail_at, tail}}, tail_at + tail.size()};
}

}  // namespace

// The limit is the picture's, not the file's: a file beyond it whose picture is small decodes (the
// file is sparse, so the test costs no disk).
TEST(Decoders, FilesBeyondTheLimitDecodeWhenThePictureIsSmall) {
  TempDir dir;
  const Bytes png = make_png(PngShape{.width = 3, .height = 2});
  const auto [png_pieces, png_size] =
      png_with_huge_chunk(png, static_cast<std::uint32_t>(kBeyondLimit), exif_with_orientation(6));
  const Bytes bmp = fennow::test_bmp::make_bmp({.width = 2, .height = 1, .pixels = {1, 2, 3, 4, 5, 6, 0, 0}});
  // The same BMP with its pixels far behind the header.
  Bytes bmp_header(bmp.begin(), bmp.begin() + 54);
  // Offset 10 of the BMP file header holds the little-endian offset of the pixel data; 54 bytes
  // are the file and info headers.
  for (int k = 0; k < 4; ++k)
    bmp_header[10 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(kBeyondLimit >> (8 * k));
  const Bytes bmp_pixels(bmp.begin() + 54, bmp.end());
  const Bytes tiff = fennow::test_tiff::make_tiff({.width = 2, .data = {1, 2, 3, 4, 5, 6}});
  struct Case {
    const char* name;
    Bytes small;
    std::vector<std::pair<std::uint64_t, Bytes>> pieces;  // of the large file; empty: `small` then zeros
    std::uint64_t size;
    // Marks the case whose large file carries an orientation-6 eXIf chunk behind the huge one.
    bool turned = false;  // by an eXIf chunk after the huge one
  };
  const Case cases[] = {
      {"a PNG with a huge chunk after its pixels", png, png_pieces, png_size, true},
      {"a JPEG with trailing data", make_jpeg({}), {}, kBeyondLimit},
      {"a GIF with trailing data", make_gif({}), {}, kBeyondLimit},
      {"a WebP with trailing data", make_webp(4, 3, false, true), {}, kBeyondLimit},
      {"a TIFF with trailing data", tiff, {}, kBeyondLimit},
      {"a BMP whose pixels sit beyond the limit",
       bmp,
       {{0, bmp_header}, {kBeyondLimit, bmp_pixels}},
       kBeyondLimit + bmp_pixels.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first decodes its small form, which also serves as the reference for the large
    // file.
    auto small = load_bytes("small.img", c.small);
    ASSERT_TRUE(small.ok()) << small.error().message;
    // An empty piece list means the small file at offset 0 followed by zeros up to `size`.
    const auto pieces = c.pieces.empty() ? std::vector<std::pair<std::uint64_t, Bytes>>{{0, c.small}} : c.pieces;
    auto large = load_image(write_sparse(dir, "large.img", pieces, c.size));
    ASSERT_TRUE(large.ok()) << large.error().message;
    if (c.turned) {
      EXPECT_EQ(large->exif, exif_with_orientation(6)) << "found past the huge chunk";
      // Orientation 6 turns the 3×2 PNG to 2 wide, so the chunk after the huge one was read.
      EXPECT_EQ(large->image.width, 2u);
    } else {
      EXPECT_EQ(large->image.u8(), small->image.u8());
      EXPECT_EQ(large->image.layout, small->image.layout);
    }
  }

  // A picture beyond the limit is refused as from a small file, and unknown content stays unknown.
  const Bytes claimed = with_png_size(png, 20000, 20000);
  auto refused = load_image(write_sparse(dir, "claimed.png", {{0, claimed}}, kBeyondLimit));
  ASSERT_FALSE(refused.ok());
  // The one-string form of the error must match that from the same bytes in a small file.
  EXPECT_EQ(refused.error().one_string(), load_bytes("claimed.png", claimed).error().one_string());
  auto unknown = load_image(write_sparse(dir, "unknown", {{0, Bytes{'n', 'o', 'n', 'e'}}}, kBeyondLimit));
  ASSERT_FALSE(unknown.ok());
  // Four content bytes that no decoder recognises, followed by zeros, still give
  // unsupported_format despite the size.
  EXPECT_EQ(unknown.error().code, "unsupported_format");
}

// Every crafted or damaged file of these suites ends in a result, never a crash or a hang.
TEST(Decoders, HostileRealFilesFailCleanly) {
  std::vector<std::filesystem::path> files;
  for (const auto* folder : {"test-images/fail", "test-images/randomly-modified"}) {
    const auto dir = kPixbufTests / folder;
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  }
  // Added before the skip check; if the suite root is missing the test stops before any load.
  files.push_back(kPixbufTests / "large.png");  // 25200 × 33300 RGB: a decompression bomb
  if (!std::filesystem::exists(kPixbufTests)) GTEST_SKIP() << "gdk-pixbuf-tests is not installed";
  const std::vector<std::string> codes = {"unsupported_format", "animated_image", "decode_failed", "io_error"};
  for (const auto& file : files) {
    auto decoded = load_image(file);
    // A successful decode is acceptable here; only failures are checked, for a known code and a
    // non-empty message.
    if (!decoded.ok()) {
      EXPECT_NE(std::find(codes.begin(), codes.end(), decoded.error().code), codes.end()) << file;
      EXPECT_FALSE(decoded.error().message.empty()) << file;
    }
  }
  auto bomb = load_image(kPixbufTests / "large.png");
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error().code, "decode_failed");
}

// ------------------------------------------------------------------ GIF

TEST(GifDecoder, PaletteColoursAndTransparency) {
  GifShape shape;
  // Indices for the default 4×3 frame: index 0 at (0, 0) decodes to red and index 3 at (3, 0) to
  // white.
  shape.frames[0].indices = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1};
  auto opaque = load_bytes("o.gif", make_gif(shape));
  ASSERT_TRUE(opaque.ok()) << opaque.error().message;
  EXPECT_EQ(opaque->image.layout, PixelLayout::Rgb8);
  EXPECT_EQ(pixel(opaque->image, 0, 0), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(pixel(opaque->image, 3, 0), (std::vector<std::uint8_t>{255, 255, 255}));
  EXPECT_FALSE(opaque->exif.has_value());

  // With index 1 transparent the layout gains alpha: (1, 0) becomes all zeros and (2, 0), index 2,
  // stays opaque blue.
  shape.frames[0].transparent_index = 1;
  auto transparent = load_bytes("t.gif", make_gif(shape));
  ASSERT_TRUE(transparent.ok());
  EXPECT_EQ(transparent->image.layout, PixelLayout::Rgba8);
  EXPECT_EQ(pixel(transparent->image, 1, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(transparent->image, 2, 0), (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST(GifDecoder, FrameSitsOnItsLogicalScreen) {
  GifShape shape;
  shape.screen_width = 6;
  shape.screen_height = 5;
  shape.frames[0] = GifFrame{.left = 2, .top = 1, .width = 2, .height = 2, .indices = {0, 1, 2, 3}};
  auto decoded = load_bytes("s.gif", make_gif(shape));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->image.width, 6u);
  EXPECT_EQ(decoded->image.height, 5u);
  // Screen pixels outside the 2×2 frame are transparent black, which is also why the layout has
  // four channels.
  EXPECT_EQ(pixel(decoded->image, 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(decoded->image, 2, 1), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(decoded->image, 3, 2), (std::vector<std::uint8_t>{255, 255, 255, 255}));

  // A frame reaching past a too-small screen grows the picture instead of losing pixels.
  shape.screen_width = 1;
  shape.screen_height = 1;
  auto grown = load_bytes("g.gif", make_gif(shape));
  ASSERT_TRUE(grown.ok());
  // The frame's right edge is left + width = 4 and its bottom edge is top + height = 3, so the
  // picture grows to 4×3.
  EXPECT_EQ(grown->image.width, 4u);
  EXPECT_EQ(grown->image.height, 3u);
}

TEST(GifDecoder, InterlacedRowsLandInPlace) {
  GifShape plain;
  plain.screen_width = 3;
  // Eleven rows reach all four interlace passes: rows 0 and 8, then 4, then 2, 6 and 10, then the
  // odd rows 1 to 9.
  plain.screen_height = 11;
  plain.frames[0] = GifFrame{.width = 3, .height = 11};
  GifShape interlaced = plain;
  interlaced.frames[0].interlaced = true;
  EXPECT_EQ(load_bytes("p.gif", make_gif(plain))->image.u8(), load_bytes("i.gif", make_gif(interlaced))->image.u8());
  const auto go = kGoImages / "testdata";
  if (std::filesystem::exists(go / "video-001.interlaced.gif")) {
    EXPECT_EQ(load_image(go / "video-001.gif")->image.u8(), load_image(go / "video-001.interlaced.gif")->image.u8());
  }
}

TEST(GifDecoder, StillImagesWithDamagedEndsAndBrokenFiles) {
  const Bytes good = make_gif(GifShape{});
  Bytes junk = good;
  junk.insert(junk.end(), {0x99, 0x42, 0x00});
  GifShape no_palette;
  no_palette.global_palette = false;
  Bytes local_only = make_gif(no_palette);
  // Drop the local colour table flag: the frame then has no colours at all.
  for (std::size_t i = 13; i + 9 < local_only.size(); ++i) {
    if (local_only[i] == 0x2c) {
      local_only[i + 9] = 0;
      break;
    }
  }
  // Losing only the final trailer byte still leaves a complete frame.
  EXPECT_TRUE(load_bytes("a.gif", Bytes(good.begin(), good.end() - 1)).ok());  // no trailer
  EXPECT_TRUE(load_bytes("b.gif", junk).ok());
  EXPECT_TRUE(load_bytes("c.gif", make_gif(no_palette)).ok());  // local colour table only
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"no colour table", local_only},
      {"cut inside the image data", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 6))},
      {"screen only", Bytes(good.begin(), good.begin() + 13)},
      {"zero-size frame", make_gif(GifShape{.frames = {GifFrame{.width = 0, .height = 0}}})},
  };
  for (const auto& c : cases) {
    auto decoded = load_bytes("x.gif", c.bytes);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error().code, "decode_failed") << c.name;
  }
}

// ------------------------------------------------------------------ WebP

TEST(WebpDecoder, LosslessSamplesAndLayouts) {
  const Bytes rgb = pattern(5, 4, 3);
  Bytes rgba = pattern(5, 4, 4);
  // Alpha is i × 7 truncated to 8 bits; where that is 0 the colour is cleared, since lossless
  // encoding does not keep colour under zero alpha.
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0) rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;  // lossless drops colour under zero alpha
  }
  auto opaque = load_bytes("o.webp", make_webp(5, 4, false, true, rgb));
  ASSERT_TRUE(opaque.ok()) << opaque.error().message;
  EXPECT_EQ(opaque->image.layout, PixelLayout::Rgb8);
  EXPECT_EQ(opaque->image.u8(), rgb);
  auto alpha = load_bytes("a.webp", make_webp(5, 4, true, true, rgba));
  ASSERT_TRUE(alpha.ok());
  EXPECT_EQ(alpha->image.layout, PixelLayout::Rgba8);
  EXPECT_EQ(alpha->image.u8(), rgba);
  // A lossy 33×17 file with alpha checks odd dimensions and the Rgba8 layout; its samples are not
  // compared because of the loss.
  auto lossy = load_bytes("l.webp", make_webp(33, 17, true, false));
  ASSERT_TRUE(lossy.ok());
  EXPECT_EQ(lossy->image.layout, PixelLayout::Rgba8);
  EXPECT_EQ(lossy->image.width, 33u);
}

TEST(WebpDecoder, ExtendedFilesGiveProfileAndExif) {
  const Bytes exif = exif_with_orientation(1);
  Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
  prefixed.insert(prefixed.end(), exif.begin(), exif.end());
  // Stored raw or behind the "Exif\0\0" prefix, the EXIF comes back as the bare block; the
  // embedded profile makes the decode report a colour conversion.
  for (const Bytes& stored : {exif, prefixed}) {
    WebpExtended shape;
    shape.exif = stored;
    shape.icc = make_rgb_profile("Wide");
    shape.image_chunks = webp_image_chunks(make_webp(4, 3, false, true));
    auto decoded = load_bytes("x.webp", make_webp_extended(shape));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->exif, exif);
    EXPECT_TRUE(decoded->colorConverted);
  }
}

TEST(WebpDecoder, AnimationFlagWithOneFrameIsAStillImage) {
  const Bytes frame_pixels = pattern(4, 3, 3);
  WebpExtended shape;
  shape.animation_flag = true;
  shape.canvas_width = 6;
  shape.canvas_height = 5;
  shape.frames.push_back({2, 2, 4, 3, webp_image_chunks(make_webp(4, 3, false, true, frame_pixels))});
  auto decoded = load_bytes("x.webp", make_webp_extended(shape));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->image.layout, PixelLayout::Rgba8);
  EXPECT_EQ(decoded->image.width, 6u);
  // The frame covers only part of the 6×5 canvas, so the uncovered area is transparent black and
  // the layout is Rgba8.
  EXPECT_EQ(pixel(decoded->image, 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(decoded->image, 2, 2),
            (std::vector<std::uint8_t>{frame_pixels[0], frame_pixels[1], frame_pixels[2], 255}));

  shape.canvas_width = 4;
  shape.canvas_height = 3;
  shape.frames[0].x = shape.frames[0].y = 0;
  auto covering = load_bytes("y.webp", make_webp_extended(shape));
  ASSERT_TRUE(covering.ok()) << covering.error().message;
  // When one frame exactly covers the canvas there is no uncovered area, and the result stays Rgb8
  // with the frame's own samples.
  EXPECT_EQ(covering->image.layout, PixelLayout::Rgb8);
  EXPECT_EQ(covering->image.u8(), frame_pixels);

  shape.frames.push_back(shape.frames[0]);
  // A second frame makes the file a true animation, which is refused with its own code.
  EXPECT_EQ(load_bytes("z.webp", make_webp_extended(shape)).error().code, "animated_image");
}

TEST(WebpDecoder, RefusesBrokenFiles) {
  const Bytes good = make_webp(16, 16, false, false);
  Bytes not_lossless = make_webp(16, 16, false, true);
  // After the 12-byte RIFF header and an 8-byte chunk header, byte 20 is the first payload byte,
  // where a lossless stream keeps its signature.
  not_lossless[20] = 0x00;  // the VP8L signature byte
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
      {"header only", Bytes(good.begin(), good.begin() + 20)},
      {"bad lossless signature", not_lossless},
  };
  for (const auto& c : cases) {
    auto decoded = load_bytes("x.webp", c.bytes);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error().code, "decode_failed") << c.name;
  }
}

TEST(WebpDecoder, LosslessRealFilesMatchTheirPngs) {
  if (!std::filesystem::exists(kGoXImages)) GTEST_SKIP() << "golang-golang-x-image-dev is not installed";
  // Both sides as RGBA, so that a palette PNG and an RGB WebP compare.
  auto rgba = [](const RasterImage& image) {
    std::vector<std::uint8_t> out;
    const unsigned c = image.channels();
    const auto& s = image.u8();
    for (std::size_t i = 0; i < s.size(); i += c) {
      const bool grey = c <= 2;
      out.insert(out.end(), {s[i], s[i + (grey ? 0 : 1)], s[i + (grey ? 0 : 2)],
                             c == 2 || c == 4 ? s[i + c - 1] : std::uint8_t{255}});
    }
    return out;
  };
  for (const auto* stem : {"blue-purple-pink", "tux", "yellow_rose", "gopher-doc.8bpp", "gopher-doc.1bpp"}) {
    auto webp = load_image(kGoXImages / (std::string(stem) + ".lossless.webp"));
    auto png = load_image(kGoXImages / (std::string(stem) + ".png"));
    // Both files of a pair must decode; the pairs are then compared in the common RGBA form.
    ASSERT_TRUE(webp.ok() && png.ok()) << stem;
    EXPECT_EQ(rgba(webp->image), rgba(png->image)) << stem;
  }
}
