/*
 * Checks decode_tiff against three kinds of input: TIFFs built in memory with make_tiff, files
 * written byte by byte so their headers can claim what a writer would not, and real sample files
 * compared to PNG renderings. Each check compares the layout, the size and every sample, read out
 * as doubles by samples_of so one comparison covers 8-bit, 16-bit and float results. The expected
 * values are the builder's interleaved input with any conversion, such as inversion, offset,
 * unpremultiplying or widening grey to RGB, applied by hand. Failure cases check the error code
 * and how the message starts.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "decode/decoders.hpp"
#include "support/decoder_checks.hpp"
#include "support/tiff_builder.hpp"

using namespace fennow::engine;
using fennow::test_tiff::make_tiff;
using fennow::test_tiff::TiffShape;
namespace td = fennow::test_decoders;

namespace {

// Raw bytes in host order, as TiffShape::data expects for samples wider than a byte.
template <class T>
std::vector<std::uint8_t> pack(const std::vector<T>& values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Every sample of a picture as a double, whatever its type.
std::vector<double> samples_of(const RasterImage& image) {
  // std::visit over the sample vector of whatever type the layout uses.
  return std::visit([](const auto& v) { return std::vector<double>(v.begin(), v.end()); }, image.samples);
}

// Distinct sample values per pixel i and channel c, for each depth.
std::uint8_t v8(std::size_t i, std::size_t c) { return static_cast<std::uint8_t>((i * 7 + c * 50 + 5) % 256); }
// e.g. pixel 0, channel 1 gives 9000 + 258 = 9258.
std::uint16_t v16(std::size_t i, std::size_t c) {
  return static_cast<std::uint16_t>((i * 331 + c * 9000 + 258) % 65536);
}
// Multiples of 1/32 below 8 are exact in float and double, so float cases compare exactly; values
// repeat every 64 pixels.
float vf(std::size_t i, std::size_t c) {
  return static_cast<float>(i % 64) * 0.125f + static_cast<float>(c) * 0.03125f;
}

template <class T>
std::vector<T> pattern(std::uint32_t w, std::uint32_t h, unsigned channels, T (*value)(std::size_t, std::size_t)) {
  std::vector<T> out;
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    for (unsigned c = 0; c < channels; ++c) out.push_back(value(i, c));
  }
  return out;
}

template <class T>
std::vector<double> as_doubles(const std::vector<T>& v) {
  return {v.begin(), v.end()};
}

// One decode check: the shape written, the layout decode_tiff must report and every expected
// sample.
struct DecodeCase {
  std::string name;
  TiffShape shape;
  PixelLayout layout;
  std::vector<double> expected;
};

// TiffShape's defaults make this uncompressed, interleaved 8-bit RGB.
TiffShape rgb8(std::uint32_t w, std::uint32_t h) {
  return {.width = w, .height = h, .data = pack(pattern<std::uint8_t>(w, h, 3, v8))};
}

}  // namespace

TEST(TiffDecoder, ReadsGreyAndRgbAtTheirStoredDepth) {
  const auto rgb8_3x2 = as_doubles(pattern<std::uint8_t>(3, 2, 3, v8));
  const auto rgb8_20x18 = as_doubles(pattern<std::uint8_t>(20, 18, 3, v8));
  const auto grey8 = pattern<std::uint8_t>(3, 2, 1, v8);
  std::vector<double> inverted, offset;
  // Min-is-white grey reads as 255 - v; signed grey is shifted by 128, which for a byte is v ^
  // 0x80, e.g. 5 becomes 133 and 200 (that is -56) becomes 72.
  for (auto v : grey8) inverted.push_back(255 - v), offset.push_back(v ^ 0x80);
  const auto rgb16 = pattern<std::uint16_t>(3, 2, 3, v16);
  const auto rgba16 = pattern<std::uint16_t>(20, 18, 4, v16);
  const auto rgbf = pattern<float>(3, 2, 3, vf);
  const auto greyf = pattern<float>(3, 2, 1, vf);
  std::vector<double> grey_expanded;
  // Grey float is expected as RGB, each value repeated into R, G and B.
  for (auto v : greyf) grey_expanded.insert(grey_expanded.end(), {v, v, v});
  const auto greyaf = pattern<float>(3, 2, 2, vf);
  std::vector<double> greya_expanded;
  // Grey and alpha become R, G and B equal to the grey, then the alpha.
  for (std::size_t i = 0; i < greyaf.size(); i += 2) {
    greya_expanded.insert(greya_expanded.end(), {greyaf[i], greyaf[i], greyaf[i], greyaf[i + 1]});
  }
  // Premultiplied (100, 50, 25) at alpha 128, and a fully transparent pixel.
  const auto premultiplied = pack(std::vector<std::uint8_t>{100, 50, 25, 128, 9, 9, 9, 0});
  // Unpremultiplying rounds to nearest: 100 * 255 / 128 = 199.2 gives 199, 99.6 gives 100 and 49.8
  // gives 50; at alpha 0 the colour becomes 0 whatever was stored. The grey case below works the
  // same way, 64 at alpha 128 giving 127.5 and so 128.
  const std::vector<double> straight{199, 100, 50, 128, 0, 0, 0, 0};

  const std::vector<DecodeCase> cases{
      {"RGB 8-bit strips", rgb8(3, 2), PixelLayout::Rgb8, rgb8_3x2},
      {"RGB 8-bit LZW tiles, partial edge tiles",
       [] {
         auto s = rgb8(20, 18);
         // 20 x 18 in 16-pixel tiles leaves the right tiles 4 columns wide and the bottom tiles 2
         // rows high.
         s.compression = COMPRESSION_LZW;
         s.tile = 16;
         return s;
       }(),
       PixelLayout::Rgb8, rgb8_20x18},
      {"RGB 8-bit separate planes, deflate, one row per strip",
       [] {
         auto s = rgb8(20, 18);
         s.planar = PLANARCONFIG_SEPARATE;
         s.compression = COMPRESSION_ADOBE_DEFLATE;
         // One row per strip over three planes makes 54 strips.
         s.rows_per_strip = 1;
         return s;
       }(),
       PixelLayout::Rgb8, rgb8_20x18},
      {"RGB 8-bit separate planes, tiled",
       [] {
         auto s = rgb8(20, 18);
         s.planar = PLANARCONFIG_SEPARATE;
         s.tile = 16;
         return s;
       }(),
       PixelLayout::Rgb8, rgb8_20x18},
      {"RGB 8-bit with horizontal predictor",
       [] {
         auto s = rgb8(20, 18);
         s.compression = COMPRESSION_LZW;
         s.predictor = PREDICTOR_HORIZONTAL;
         return s;
       }(),
       PixelLayout::Rgb8, rgb8_20x18},
      {"grey 8-bit",
       {.width = 3, .height = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = pack(grey8)},
       PixelLayout::L8,
       as_doubles(grey8)},
      {"min-is-white grey is inverted",
       {.width = 3, .height = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISWHITE, .data = pack(grey8)},
       PixelLayout::L8,
       inverted},
      {"signed grey is offset to unsigned",
       {.width = 3,
        .height = 2,
        .samples = 1,
        .format = SAMPLEFORMAT_INT,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .data = pack(grey8)},
       PixelLayout::L8,
       offset},
      {"grey with straight alpha",
       {.width = 3,
        .height = 2,
        .samples = 2,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .extra_samples = {EXTRASAMPLE_UNASSALPHA},
        .data = pack(pattern<std::uint8_t>(3, 2, 2, v8))},
       PixelLayout::La8,
       as_doubles(pattern<std::uint8_t>(3, 2, 2, v8))},
      {"grey with premultiplied alpha",
       {.width = 2,
        .height = 1,
        .samples = 2,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .extra_samples = {EXTRASAMPLE_ASSOCALPHA},
        .data = pack(std::vector<std::uint8_t>{64, 128, 5, 0})},
       PixelLayout::La8,
       {128, 128, 0, 0}},
      {"grey with an unspecified extra sample stays grey",
       {.width = 3,
        .height = 2,
        .samples = 2,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .extra_samples = {EXTRASAMPLE_UNSPECIFIED},
        .data = pack(pattern<std::uint8_t>(3, 2, 2, v8))},
       PixelLayout::L8,
       as_doubles(pattern<std::uint8_t>(3, 2, 1, [](std::size_t i, std::size_t) { return v8(i, 0); }))},
      {"RGBA premultiplied is made straight",
       {.width = 2, .height = 1, .samples = 4, .extra_samples = {EXTRASAMPLE_ASSOCALPHA}, .data = premultiplied},
       PixelLayout::Rgba8,
       straight},
      {"RGB with an unspecified fourth sample counts as premultiplied alpha",
       {.width = 2, .height = 1, .samples = 4, .extra_samples = {EXTRASAMPLE_UNSPECIFIED}, .data = premultiplied},
       PixelLayout::Rgba8,
       straight},
      {"RGB 16-bit", {.width = 3, .height = 2, .bits = 16, .data = pack(rgb16)}, PixelLayout::Rgb16, as_doubles(rgb16)},
      {"RGBA 16-bit straight alpha, LZW with predictor, tiled",
       {.width = 20,
        .height = 18,
        .samples = 4,
        .bits = 16,
        .compression = COMPRESSION_LZW,
        .predictor = PREDICTOR_HORIZONTAL,
        .extra_samples = {EXTRASAMPLE_UNASSALPHA},
        .tile = 16,
        .data = pack(rgba16)},
       PixelLayout::Rgba16,
       as_doubles(rgba16)},
      {"grey 16-bit",
       {.width = 3,
        .height = 2,
        .samples = 1,
        .bits = 16,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .data = pack(pattern<std::uint16_t>(3, 2, 1, v16))},
       PixelLayout::L16,
       as_doubles(pattern<std::uint16_t>(3, 2, 1, v16))},
      {"RGB 32-bit integers keep their high 16 bits",
       {.width = 1,
        .height = 1,
        .bits = 32,
        .data = pack(std::vector<std::uint32_t>{0x01020304u, 0xFFFF0000u, 0x00010000u})},
       PixelLayout::Rgb16,
       {0x0102, 0xFFFF, 0x0001}},
      {"RGB float",
       {.width = 3, .height = 2, .bits = 32, .format = SAMPLEFORMAT_IEEEFP, .data = pack(rgbf)},
       PixelLayout::Rgb32F,
       as_doubles(rgbf)},
      {"RGB float with floating-point predictor",
       {.width = 3,
        .height = 2,
        .bits = 32,
        .format = SAMPLEFORMAT_IEEEFP,
        .compression = COMPRESSION_ADOBE_DEFLATE,
        .predictor = PREDICTOR_FLOATINGPOINT,
        .data = pack(rgbf)},
       PixelLayout::Rgb32F,
       as_doubles(rgbf)},
      {"grey float becomes RGB",
       {.width = 3,
        .height = 2,
        .samples = 1,
        .bits = 32,
        .format = SAMPLEFORMAT_IEEEFP,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .data = pack(greyf)},
       PixelLayout::Rgb32F,
       grey_expanded},
      {"grey float with alpha becomes RGBA",
       {.width = 3,
        .height = 2,
        .samples = 2,
        .bits = 32,
        .format = SAMPLEFORMAT_IEEEFP,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .extra_samples = {EXTRASAMPLE_UNASSALPHA},
        .data = pack(greyaf)},
       PixelLayout::Rgba32F,
       greya_expanded},
      {"half float",
       {.width = 2,
        .height = 1,
        .bits = 16,
        .format = SAMPLEFORMAT_IEEEFP,
        .data = pack(std::vector<std::uint16_t>{0x3C00, 0x3800, 0x4000, 0xC000, 0x0001, 0x3555})},
       PixelLayout::Rgb32F,
       {1.0, 0.5, 2.0, -2.0, std::ldexp(1.0, -24), 0.333251953125}},
      {"double float",
       {.width = 1,
        .height = 1,
        .bits = 64,
        .format = SAMPLEFORMAT_IEEEFP,
        .data = pack(std::vector<double>{0.25, 0.5, 1.5})},
       PixelLayout::Rgb32F,
       {0.25, 0.5, 1.5}},
  };
  // These shapes set no orientation, ICC profile or Exif, so each decode must report orientation 1
  // and neither block.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = make_tiff(c.shape);
    ASSERT_FALSE(file.empty());
    const auto decoded = decode_tiff(DecoderInput(file));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->image.layout, c.layout);
    EXPECT_EQ(decoded->image.width, c.shape.width);
    EXPECT_EQ(decoded->image.height, c.shape.height);
    EXPECT_EQ(samples_of(decoded->image), c.expected);
    EXPECT_EQ(decoded->orientation, 1);
    EXPECT_FALSE(decoded->icc);
    EXPECT_FALSE(decoded->exif);
  }
}

TEST(TiffDecoder, LossyAndOtherKinds) {
  // Only entries 0 to 5 are set; each 16-bit entry is an 8-bit value times 257, and the expected
  // colour is the entry / 257, e.g. index 1 gives red 40, green 254 and blue 255.
  std::vector<std::uint16_t> colormap(3 * 256, 0);
  for (std::size_t i = 0; i < 6; ++i) {
    colormap[i] = static_cast<std::uint16_t>(i * 40 * 257);                  // red
    colormap[256 + i] = static_cast<std::uint16_t>((255 - i) * 257);         // green
    colormap[512 + i] = static_cast<std::uint16_t>(i % 2 == 0 ? 0 : 65535);  // blue
  }
  // Pixel values 0 to 5 each pick their own colormap entry.
  const TiffShape palette{.width = 3,
                          .height = 2,
                          .samples = 1,
                          .photometric = PHOTOMETRIC_PALETTE,
                          .colormap = colormap,
                          .data = {0, 1, 2, 3, 4, 5}};
  struct Case {
    std::string name;
    TiffShape shape;
    PixelLayout layout;
    std::vector<double> expected;
    // 0 demands exact samples; only the JPEG cases allow 4 for lossy coding of a flat colour.
    double tolerance = 0;
  };
  // Bilevel rows are packed to whole bytes and min-is-black, so 0b101 reads white, black, white.
  // The 4-bit byte 0x0F holds 0 then 15, which min-is-white turns into 255 and 0. CMYK full cyan
  // gives (0, 255, 255) and full black gives (0, 0, 0).
  const std::vector<Case> cases{
      {"palette",
       palette,
       PixelLayout::Rgb8,
       {0, 255, 0, 40, 254, 255, 80, 253, 0, 120, 252, 255, 160, 251, 0, 200, 250, 255}},
      {"bilevel",
       {.width = 3,
        .height = 2,
        .samples = 1,
        .bits = 1,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .data = {0b10100000, 0b01000000}},
       PixelLayout::L8,
       {255, 0, 255, 0, 255, 0}},
      {"4-bit min-is-white grey",
       {.width = 2, .height = 1, .samples = 1, .bits = 4, .photometric = PHOTOMETRIC_MINISWHITE, .data = {0x0F}},
       PixelLayout::L8,
       {255, 0}},
      {"CMYK",
       {.width = 2,
        .height = 1,
        .samples = 4,
        .photometric = PHOTOMETRIC_SEPARATED,
        .data = {255, 0, 0, 0, 0, 0, 0, 255}},
       PixelLayout::Rgb8,
       {0, 255, 255, 0, 0, 0}},
      {"JPEG-compressed RGB (read directly)",
       {.width = 16,
        .height = 16,
        .compression = COMPRESSION_JPEG,
        .data = pack(std::vector<std::uint8_t>(16 * 16 * 3, 200))},
       PixelLayout::Rgb8,
       std::vector<double>(16 * 16 * 3, 200),
       4},
      {"JPEG-compressed YCbCr",
       {.width = 16,
        .height = 16,
        .photometric = PHOTOMETRIC_YCBCR,
        .compression = COMPRESSION_JPEG,
        .data = pack(std::vector<std::uint8_t>(16 * 16 * 3, 0))},
       PixelLayout::Rgb8,
       std::vector<double>(16 * 16 * 3, 0),
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = make_tiff(c.shape);
    ASSERT_FALSE(file.empty());
    const auto decoded = decode_tiff(DecoderInput(file));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->image.layout, c.layout);
    const auto samples = samples_of(decoded->image);
    ASSERT_EQ(samples.size(), c.expected.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
      EXPECT_NEAR(samples[i], c.expected[i], c.tolerance) << "sample " << i;
  }
}

TEST(TiffDecoder, ReportsItsOrientationTagAndKeepsTheStoredRows) {
  // Both readers must hand back the rows as stored, whatever the tag says; load_image turns them.
  std::vector<std::uint16_t> colormap(3 * 256, 0);
  // A grey ramp colormap, so the palette picture reads back as plain grey values in RGB.
  for (std::size_t i = 0; i < 256; ++i)
    colormap[i] = colormap[256 + i] = colormap[512 + i] = static_cast<std::uint16_t>(i * 257);
  const TiffShape direct = rgb8(3, 2);
  const TiffShape palette{.width = 3,
                          .height = 2,
                          .samples = 1,
                          .photometric = PHOTOMETRIC_PALETTE,
                          .colormap = colormap,
                          .data = {10, 20, 30, 40, 50, 60}};
  for (const TiffShape& base : {direct, palette}) {
    // The untagged decode is the reference: every orientation must give the same width and
    // samples, since the rows are not turned here.
    const auto upright = decode_tiff(DecoderInput(make_tiff(base)));
    ASSERT_TRUE(upright.ok());
    for (std::uint16_t orientation = 1; orientation <= 9; ++orientation) {
      SCOPED_TRACE(std::to_string(orientation) + (base.colormap.empty() ? " direct" : " palette"));
      TiffShape shape = base;
      shape.orientation = orientation;
      const auto decoded = decode_tiff(DecoderInput(make_tiff(shape)));
      ASSERT_TRUE(decoded.ok()) << decoded.error().message;
      // Values 1 to 8 come back as stored; 9 lies outside that range and is reported as 1.
      EXPECT_EQ(decoded->orientation, orientation <= 8 ? orientation : 1);
      EXPECT_EQ(decoded->image.width, 3u);
      EXPECT_EQ(samples_of(decoded->image), samples_of(upright->image));
    }
  }
}

TEST(TiffDecoder, GivesItsIccProfileAndNoExifAndReadsTheFirstPage) {
  TiffShape shape = rgb8(3, 2);
  // The profile bytes include a zero and must come back unchanged in full.
  shape.icc = {'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 1, 2};
  // Three identical pages; the samples must match the single picture once.
  shape.pages = 3;
  const auto decoded = decode_tiff(DecoderInput(make_tiff(shape)));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  ASSERT_TRUE(decoded->icc);
  EXPECT_EQ(*decoded->icc, shape.icc);
  EXPECT_FALSE(decoded->exif);
  EXPECT_EQ(samples_of(decoded->image), as_doubles(pattern<std::uint8_t>(3, 2, 3, v8)));
}

namespace {

// Little-endian numbers at the end of a file written by hand.
void put_u16(std::vector<std::uint8_t>& f, std::uint32_t v) {
  // The cast keeps the low byte, and the high byte follows it.
  f.push_back(static_cast<std::uint8_t>(v));
  f.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& f, std::uint32_t v) {
  put_u16(f, v & 0xFFFF);
  put_u16(f, v >> 16);
}

// One 12-byte directory entry: for type 3 the value is written as 16 bits followed by two zero
// bytes, otherwise as 32 bits.
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};

// A little-endian TIFF header and its one directory, at offset 8; the data follows.
std::vector<std::uint8_t> header_and_directory(const std::vector<Entry>& entries) {
  // 'II' marks little-endian order, 42 follows, and the first directory starts at offset 8, right
  // after these bytes.
  std::vector<std::uint8_t> f{'I', 'I', 42, 0, 8, 0, 0, 0};
  put_u16(f, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    put_u16(f, e.tag);
    put_u16(f, e.type);
    put_u32(f, e.count);
    if (e.type == 3) {
      put_u16(f, e.value);
      put_u16(f, 0);
    } else {
      put_u32(f, e.value);
    }
  }
  // A next-directory offset of 0 ends the chain after this one directory.
  put_u32(f, 0);
  return f;
}

// A little-endian TIFF with one uncompressed 8-bit strip, written by hand so that its header can
// claim what no writer would.
std::vector<std::uint8_t> hand_made_tiff(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                                         std::uint16_t photometric) {
  // The strip starts right after the nine-entry directory, at 8 + 2 + 9 * 12 + 4 = 122; one strip
  // covers every row, and its byte count claims 16 bytes.
  auto f = header_and_directory({{256, 4, 1, width},
                                 {257, 4, 1, height},
                                 {258, 3, 1, bits},
                                 {259, 3, 1, 1},
                                 {262, 3, 1, photometric},
                                 {273, 4, 1, 8 + 2 + 9 * 12 + 4},
                                 {277, 3, 1, 1},
                                 {278, 4, 1, height},
                                 {279, 4, 1, 16}});
  // Only 16 bytes of data follow, so any picture of more than 16 one-byte pixels has a short
  // strip.
  f.resize(f.size() + 16, 0x55);
  return f;
}

}  // namespace

TEST(TiffDecoder, RefusesBrokenFilesAndOverLimitPictures) {
  auto corrupt = make_tiff([] {
    auto s = rgb8(64, 64);
    s.compression = COMPRESSION_ADOBE_DEFLATE;
    return s;
  }());
  // The file must be longer than the 40 bytes overwritten below.
  ASSERT_GT(corrupt.size(), 40u);
  std::fill(corrupt.begin() + 8, corrupt.begin() + 40, 0xFF);  // the compressed strip follows the header
  struct Case {
    std::string name;
    std::vector<std::uint8_t> file;
    std::string message_start;
  };
  // 40000 x 40000 is 1.6 billion pixels; the bilevel one takes the RGBA reader yet must stop at
  // the same limit. Zero width only has to fail with a message starting with TIFF.
  const std::vector<Case> cases{
      {"empty", {}, "TIFF header cannot be read"},
      {"header only", {'I', 'I', 42, 0, 8, 0, 0, 0}, "TIFF header cannot be read"},
      {"not a TIFF", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "TIFF header cannot be read"},
      {"corrupt compressed data", corrupt, "TIFF strip data cannot be read"},
      {"zero width", hand_made_tiff(0, 4, 8, PHOTOMETRIC_MINISBLACK), "TIFF"},
      {"40000 x 40000 grey is over the limit", hand_made_tiff(40000, 40000, 8, PHOTOMETRIC_MINISBLACK),
       "Image dimensions 40000x40000 are empty or exceed the memory limit"},
      {"bilevel 40000 x 40000 is over the limit of the RGBA reader",
       hand_made_tiff(40000, 40000, 1, PHOTOMETRIC_MINISBLACK),
       "Image dimensions 40000x40000 are empty or exceed the memory limit"},
      {"24-bit samples",
       make_tiff({.width = 1,
                  .height = 1,
                  .samples = 1,
                  .bits = 24,
                  .format = SAMPLEFORMAT_IEEEFP,
                  .photometric = PHOTOMETRIC_MINISBLACK,
                  .data = {1, 2, 3}}),
       "TIFF cannot be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_tiff(DecoderInput(c.file));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().code, "decode_failed");
    // rfind from position 0 returns 0 only when the message starts with message_start.
    EXPECT_EQ(decoded.error().message.rfind(c.message_start, 0), 0u) << decoded.error().message;
  }
  // Within the limit but missing the data: libtiff finds the short strip before the picture fills.
  const auto short_strip = decode_tiff(DecoderInput(hand_made_tiff(4096, 4096, 8, PHOTOMETRIC_MINISBLACK)));
  // 4096 x 4096 one-byte pixels need 16,777,216 bytes, while the strip holds 16.
  ASSERT_FALSE(short_strip.ok());
  EXPECT_EQ(short_strip.error().message.rfind("TIFF strip data cannot be read", 0), 0u) << short_strip.error().message;
}

namespace {

// A 1-bit page with something on every row: a diagonal band and a border.
TiffShape fax_page(std::uint16_t compression, std::uint32_t rows_per_strip) {
  // 70 one-bit pixels need (70 + 7) / 8 = 9 bytes per row; columns 0 and 69 and the band where (x
  // + 3y) mod 17 < 5 are set, so every row has set pixels.
  const std::uint32_t width = 70, height = 50, row_bytes = (width + 7) / 8;
  std::vector<std::uint8_t> data(std::size_t{row_bytes} * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Bit 7 of each byte is its leftmost pixel; with min-is-white, set bits are black.
      if (x == 0 || x + 1 == width || (x + 3 * y) % 17 < 5)
        data[std::size_t{y} * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return {.width = width,
          .height = height,
          .samples = 1,
          .bits = 1,
          .photometric = PHOTOMETRIC_MINISWHITE,
          .compression = compression,
          .rows_per_strip = rows_per_strip,
          .data = data};
}

// The file with the byte count of its first strip (one long, as libtiff writes it) set to `count`.
std::vector<std::uint8_t> with_first_strip_cut(std::vector<std::uint8_t> file, std::uint32_t count) {
  // Little-endian readers over the file's own bytes.
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8); };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The first directory's offset sits at byte 4; the directory starts with its entry count,
  // followed by 12-byte entries.
  const std::size_t directory = u32(4);
  for (std::size_t entry = directory + 2; entry < directory + 2 + 12 * u16(directory); entry += 12) {
    if (u16(entry) != TIFFTAG_STRIPBYTECOUNTS) continue;
    // With one strip the count lies inline at entry + 8; with more, entry + 8 holds the offset of
    // the count array, whose first four bytes are overwritten. E.g. 50 rows per strip give one
    // strip, 7 give eight.
    const std::size_t value = u32(entry + 4) == 1 ? entry + 8 : u32(entry + 8);
    for (std::size_t i = 0; i < 4; ++i) file[value + i] = static_cast<std::uint8_t>(count >> (8 * i));
  }
  return file;
}

}  // namespace

// libtiff's fax decoders take a strip whose data ends early for a whole one and leave its last rows
// as they were: such a strip fails, whole ones decode as the same page stored uncompressed.
TEST(TiffDecoder, FaxStripsDecodeWholeOrFail) {
  // The uncompressed page is the reference every whole fax strip must match exactly.
  const auto plain = decode_tiff(DecoderInput(make_tiff(fax_page(COMPRESSION_NONE, 0))));
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  const std::uint16_t compressions[] = {COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4};
  for (const std::uint16_t compression : compressions) {
    for (const std::uint32_t rows_per_strip : {7u, 50u}) {
      SCOPED_TRACE(std::to_string(compression) + ", " + std::to_string(rows_per_strip) + " rows per strip");
      const auto file = make_tiff(fax_page(compression, rows_per_strip));
      ASSERT_FALSE(file.empty());
      const auto decoded = decode_tiff(DecoderInput(file));
      ASSERT_TRUE(decoded.ok()) << decoded.error().message;
      EXPECT_EQ(decoded->image.layout, PixelLayout::L8);
      EXPECT_TRUE(decoded->image.samples == plain->image.samples);

      // 12 bytes leave the first strip short of its rows.
      const auto cut = decode_tiff(DecoderInput(with_first_strip_cut(file, 12)));
      ASSERT_FALSE(cut.ok());
      EXPECT_EQ(cut.error().code, "decode_failed");
      EXPECT_EQ(cut.error().message.rfind("TIFF pixel data cannot be read", 0), 0u) << cut.error().message;
    }
  }
}

namespace {

// An 8-bit grey LZW TIFF of one-row strips that all point at the same few bytes: the codes for one
// 7, then 77, 777 and so on up to `runs` sevens, which fill a row of runs * (runs + 1) / 2 pixels.
std::vector<std::uint8_t> strips_sharing_one_row(std::uint32_t runs, std::uint32_t height) {
  std::vector<std::uint8_t> lzw;
  std::uint64_t bits = 0;
  int pending = 0;
  // Bits gather in a 64-bit accumulator, and each whole byte is pushed once it is complete,
  // leaving fewer than 8 pending.
  const auto put = [&](std::uint32_t code) {  // 9 bits each, most significant first
    bits = (bits << 9) | code;
    for (pending += 9; pending >= 8; pending -= 8) lzw.push_back(static_cast<std::uint8_t>(bits >> (pending - 8)));
  };
  // The clear code comes first, then the literal 7. Each following code is the one the decoder is
  // about to define, so it expands to the previous string plus its first 7, one 7 longer each
  // time. With runs = 200 the last code is 456, below 512, so put's fixed nine bits hold it.
  put(256);
  put(7);
  for (std::uint32_t code = 258; code < 257 + runs; ++code) put(code);
  // This code ends the data.
  put(257);
  // The last partial byte is padded with zero bits on the right.
  if (pending > 0) lzw.push_back(static_cast<std::uint8_t>(bits << (8 - pending)));

  // Ten 12-byte entries after the 8-byte header and 2-byte count, then the next-directory offset:
  // 8 + 2 + 120 + 4 = 134. The offset array, the count array and the shared data follow in that
  // order.
  const std::uint32_t offsets_at = 8 + 2 + 10 * 12 + 4;
  const std::uint32_t counts_at = offsets_at + 4 * height;
  const std::uint32_t data_at = counts_at + 4 * height;
  // The width is runs * (runs + 1) / 2, with one row per strip.
  auto f = header_and_directory({{256, 4, 1, runs * (runs + 1) / 2},
                                 {257, 4, 1, height},
                                 {258, 3, 1, 8},
                                 {259, 3, 1, COMPRESSION_LZW},
                                 {262, 3, 1, PHOTOMETRIC_MINISBLACK},
                                 {273, 4, height, offsets_at},
                                 {277, 3, 1, 1},
                                 {278, 4, 1, 1},
                                 {279, 4, height, counts_at},
                                 {284, 3, 1, PLANARCONFIG_CONTIG}});
  // Every strip offset points at the same bytes, and every count is their full length.
  for (std::uint32_t i = 0; i < height; ++i) put_u32(f, data_at);
  for (std::uint32_t i = 0; i < height; ++i) put_u32(f, static_cast<std::uint32_t>(lzw.size()));
  f.insert(f.end(), lzw.begin(), lzw.end());
  return f;
}

}  // namespace

// Strips may share their bytes; what they share is counted once against the picture, and when it
// decodes to every strip after all, the picture is whole.
TEST(TiffDecoder, StripsThatShareTheirBytesStillDecode) {
  // 200 runs give 200 * 201 / 2 = 20100 pixels per row, repeated over 120 strips.
  const auto decoded = decode_tiff(DecoderInput(strips_sharing_one_row(200, 120)));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->image.layout, PixelLayout::L8);
  EXPECT_EQ(decoded->image.width, 20100u);
  EXPECT_EQ(decoded->image.height, 120u);
  const auto& samples = decoded->image.u8();
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::uint8_t v) { return v == 7; }));
}

TEST(TiffDecoder, MatchesReferenceRenderingsOfRealFiles) {
  const auto video = td::kGoXImageTestdata / "video-001.png";
  const auto gopher = td::kGoXImageTestdata / "bw-gopher.png";
  struct Pair {
    std::string tiff;
    std::filesystem::path png;
    PixelLayout layout;
  };
  const std::vector<Pair> pairs{
      {"video-001.tiff", video, PixelLayout::Rgb8},
      {"video-001-strip-64.tiff", video, PixelLayout::Rgb8},
      {"video-001-tile-64x64.tiff", video, PixelLayout::Rgb8},
      {"video-001-uncompressed.tiff", video, PixelLayout::Rgb8},
      {"video-001-16bit.tiff", video, PixelLayout::Rgb16},
      {"blue-purple-pink.lzwcompressed.tiff", td::kGoXImageTestdata / "blue-purple-pink.png", PixelLayout::Rgb8},
      {"bw-uncompressed.tiff", gopher, PixelLayout::L8},
      {"bw-deflate.tiff", gopher, PixelLayout::L8},
      {"bw-packbits.tiff", gopher, PixelLayout::L8},
      {"bw-gopher_ccittGroup3.tiff", gopher, PixelLayout::L8},
      {"bw-gopher_ccittGroup4.tiff", gopher, PixelLayout::L8},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.tiff);
    const auto decoded = decode_tiff(DecoderInput(td::read_bytes(td::kGoXImageTestdata / pair.tiff)));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->image.layout, pair.layout);
    const auto reference = td::read_png_rgba(pair.png);
    ASSERT_TRUE(reference);
    RasterImage image = decoded->image;
    if (pair.layout == PixelLayout::Rgb16) {  // written from the 8-bit picture by repeating each byte
      std::vector<std::uint8_t> narrowed;
      // The high byte restores the 8-bit value, e.g. 0xC8C8 gives 0xC8.
      for (const auto v : image.data<std::uint16_t>()) narrowed.push_back(static_cast<std::uint8_t>(v >> 8));
      image = RasterImage{PixelLayout::Rgb8, image.width, image.height, narrowed};
    }
    // Both sides are compared as RGBA pixels with no tolerance.
    const auto picture = td::to_rgba(image);
    EXPECT_EQ(picture.width, reference->width);
    EXPECT_EQ(picture.height, reference->height);
    EXPECT_TRUE(picture.pixels == reference->pixels);
  }
  // These files only have to decode without error.
  for (const char* name : {"video-001-gray.tiff", "video-001-gray-16bit.tiff", "video-001-paletted.tiff", "no_rps.tiff",
                           "no_compress.tiff"}) {
    SCOPED_TRACE(name);
    const auto decoded = decode_tiff(DecoderInput(td::read_bytes(td::kGoXImageTestdata / name)));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  }
}

TEST(TiffDecoder, CrashersFailCleanly) {
  for (const char* name : {"test-images/fail/bug780269.tif", "test-images/fail/bug784903-overflow-dimensions.tiff"}) {
    SCOPED_TRACE(name);
    const auto decoded = decode_tiff(DecoderInput(td::read_bytes(td::kPixbufTests / name)));
    // These files must be refused with the decode_failed code.
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().code, "decode_failed");
  }
  for (const char* name : {"dpi.tiff", "test-images/randomly-modified/valid.1.tiff"}) {
    SCOPED_TRACE(name);
    const auto decoded = decode_tiff(DecoderInput(td::read_bytes(td::kPixbufTests / name)));
    // These may decode or not; a decode must hold one sample per pixel and channel.
    if (decoded.ok()) {
      EXPECT_EQ(decoded->image.sample_count(),
                std::size_t{decoded->image.width} * decoded->image.height * decoded->image.channels());
    }
  }
}
