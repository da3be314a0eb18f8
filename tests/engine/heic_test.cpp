/*
 * Drives the HEIC decoder with pictures that make_heic encodes in memory, mostly through
 * load_image_from_memory so the colour step and the format row run too, and sometimes through
 * decode_heic alone. claiming_extent rewrites the 'ispe' boxes so a small coded picture claims a
 * large size, which lets size refusals and memory estimates be tested without encoding a large
 * picture. ShrinkingSource serves the file through the ByteSource interface and cuts it short
 * after a chosen number of reads.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/temp_dir.hpp"
#include "decode/heic.hpp"
#include "decode/heic_error.hpp"
#include "engine/engine.hpp"
#include "load.hpp"
#include "peak_model.hpp"
#include "pixels/color.hpp"
#include "support/decoder_checks.hpp"
#include "support/heic_builder.hpp"

using namespace fennow::engine;
using fennow::test_heic::HeicShape;
using fennow::test_heic::kQuadrants;
using fennow::test_heic::make_heic;
namespace td = fennow::test_decoders;

namespace {

// Only the name handed over with the bytes, but load_image_from_memory still checks it as a path,
// which is why a name that is not valid Unicode fails further down.
const std::filesystem::path kPath = "photo.heic";

// EXPECT_FALSE does not stop the test, so without an encoder this still returns the empty vector
// and the caller's decode then fails.
std::vector<std::uint8_t> encoded(const HeicShape& shape) {
  auto file = make_heic(shape);
  EXPECT_FALSE(file.empty()) << "libheif could not encode the test picture (no HEVC encoder?)";
  return file;
}

// The whole road of load_image once the file is read: the decoder, the colour step, the format's row.
fennow::Result<DecodedImage> load(std::span<const std::uint8_t> file) { return load_image_from_memory(file, kPath); }

// Every 'ispe' box made to claim width x height; the coded picture stays as it was.
std::vector<std::uint8_t> claiming_extent(std::vector<std::uint8_t> file, std::uint32_t width, std::uint32_t height) {
  // Each std::search hit points at the box type; advancing `at` by one after a hit resumes the
  // search past it, and `patched` counts the hits.
  const std::string box = "ispe";
  // Writes v big-endian, most significant byte first: 20000 = 0x00004E20 becomes 00 00 4E 20.
  const auto put32 = [](auto it, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) it[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  int patched = 0;
  for (auto at = file.begin(); (at = std::search(at, file.end(), box.begin(), box.end())) != file.end();
       ++at, ++patched) {
    put32(at + 8, width);  // after the type and the version/flags word
    put32(at + 12, height);
  }
  // With no 'ispe' found the file would keep its real size and the tests built on it would check
  // nothing.
  EXPECT_GT(patched, 0);
  return file;
}

// The file's bytes until `intact_reads` reads were answered, then only its first `shrunk_to` bytes.
class ShrinkingSource final : public ByteSource {
 public:
  ShrinkingSource(std::span<const std::uint8_t> file, std::size_t intact_reads, std::size_t shrunk_to)
      : file_(file), intact_reads_(intact_reads), shrunk_to_(shrunk_to) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    // The post-increment counts this call before comparing: with intact_reads = 2, calls 0 and 1
    // see the whole file and every later call sees min(shrunk_to, size) bytes, so the file loses
    // its tail between two reads of one decode.
    const std::size_t size = reads_++ < intact_reads_ ? file_.size() : std::min(shrunk_to_, file_.size());
    // A fresh MemorySource over the visible prefix answers the read, so a read reaching past the
    // new end gets what MemorySource returns for that shorter range.
    return MemorySource(file_.first(size)).read_at(offset, out);
  }
  // With intact_reads = SIZE_MAX this is the number of reads one full decode makes, the range over
  // which the shrinking test moves its cut.
  [[nodiscard]] std::size_t reads() const { return reads_; }

 private:
  std::span<const std::uint8_t> file_;
  std::size_t intact_reads_, shrunk_to_;
  std::size_t reads_ = 0;
};

// Checks the centre of each quadrant; `corners` names which source quadrant should be found at the
// top-left, top-right, bottom-left and bottom-right of the decoded picture.
void expect_quadrants(const RasterImage& image, std::array<int, 4> corners, int tolerance = 12) {
  // Pixels go through RGBA first so the same check serves Rgb8 and Rgba8; only the three colour
  // channels are compared.
  const auto picture = td::to_rgba(image);
  // Samples sit at the quarter points, the centres of the quadrants: for 30 x 16, x is 7 or 22 and
  // y is 4 or 12.
  const std::uint32_t xs[2] = {image.width / 4, image.width * 3 / 4};
  const std::uint32_t ys[2] = {image.height / 4, image.height * 3 / 4};
  for (int q = 0; q < 4; ++q) {
    // q / 2 picks the row and q % 2 the column, so q = 0..3 walks top-left, top-right,
    // bottom-left, bottom-right.
    const auto& pixel = picture.pixels[std::size_t{ys[q / 2]} * image.width + xs[q % 2]];
    const auto& want = kQuadrants[static_cast<std::size_t>(corners[static_cast<std::size_t>(q)])];
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_LE(std::abs(pixel[c] - want[c]), tolerance) << "quadrant " << q << " channel " << c;
    }
  }
}

// Builds an RGB profile with a D65 white point, primaries wider than sRGB's and a 2.2 gamma on all
// three channels, carrying the given text as its description tag.
std::vector<std::uint8_t> wide_gamut_profile(const char* description) {
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE adobe{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &adobe, curves);
  cmsFreeToneCurve(gamma);
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", description);
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  cmsUInt32Number size = 0;
  // The first save, with a null buffer, only reports the size; the second fills a buffer of that
  // size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An EXIF payload used on its own or after a 4-byte offset, so the block the decoder finds can be
// compared byte for byte.
const std::vector<std::uint8_t> kTiffHeader{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};

}  // namespace

TEST(HeicDecoder, DecodesTheLayoutsAsEightBitRgbOrRgba) {
  struct Case {
    std::string name;
    HeicShape shape;
    PixelLayout layout;
  };
  // The default shape is 30 x 16, per the size checks below; 10-bit sources must still come out as
  // 8-bit RGB or RGBA.
  const std::vector<Case> cases{
      {"RGB, width not a multiple of the row alignment", {}, PixelLayout::Rgb8},
      {"alpha", {.alpha = true}, PixelLayout::Rgba8},
      {"10-bit", {.ten_bit = true}, PixelLayout::Rgb8},
      {"10-bit with alpha", {.alpha = true, .ten_bit = true}, PixelLayout::Rgba8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = load(encoded(c.shape));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->format, InputFormat::Heic);
    EXPECT_EQ(decoded->image.layout, c.layout);
    EXPECT_EQ(decoded->image.width, 30u);
    EXPECT_EQ(decoded->image.height, 16u);
    // Rows come tightly packed even though libheif pads its own.
    EXPECT_EQ(decoded->image.sample_count(), 30u * 16u * channel_count(c.layout));
    expect_quadrants(decoded->image, {0, 1, 2, 3});
    if (c.shape.alpha) {
      const auto picture = td::to_rgba(decoded->image);
      // Pixel (5, 2) lies in the upper half and (5, 13) in the lower; the test picture's alpha is
      // expected near 255 above and near 64 below, each within 8.
      EXPECT_NEAR(picture.pixels[2 * 30 + 5][3], 255, 8);
      EXPECT_NEAR(picture.pixels[13 * 30 + 5][3], 64, 8);
    }
    // Without a profile or an EXIF item nothing is converted and no EXIF block is reported.
    EXPECT_FALSE(decoded->colorConverted);
    EXPECT_FALSE(decoded->exif);
  }
}

TEST(HeicDecoder, TakesTheRotationLibheifAppliesAndNeverTheExifOrientation) {
  // EXIF orientation 6 inside the block must not turn the picture a second time.
  const auto exif6 =
      concat({{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0},
              {0, 0, 0, 0}});
  struct Case {
    int orientation;
    std::uint32_t width, height;
    std::array<int, 4> corners;
  };
  // Orientations 6 and 8 swap width and height to 16 x 30; corners lists which source quadrant
  // each output corner should show, in expect_quadrants order.
  const std::vector<Case> cases{
      {1, 30, 16, {0, 1, 2, 3}}, {2, 30, 16, {1, 0, 3, 2}}, {3, 30, 16, {3, 2, 1, 0}},
      {6, 16, 30, {2, 0, 3, 1}}, {8, 16, 30, {1, 3, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const auto decoded = load(encoded({.orientation = c.orientation, .exif = exif6}));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->image.width, c.width);
    EXPECT_EQ(decoded->image.height, c.height);
    expect_quadrants(decoded->image, c.corners);
    // The EXIF block is still handed on even though its orientation was not applied.
    ASSERT_TRUE(decoded->exif);
  }
}

TEST(HeicDecoder, FindsTheExifBlockAfterItsOffset) {
  const auto tiff = concat({kTiffHeader, {1, 2, 3}});
  struct Case {
    std::string name;
    HeicShape shape;
    std::optional<std::vector<std::uint8_t>> exif;
  };
  // An EXIF item starts with a 4-byte big-endian offset and the block begins 4 + offset bytes in;
  // a block ending exactly at the item's end is an empty vector, while one that cannot be placed
  // yields no block at all.
  const std::vector<Case> cases{
      {"libheif's own item starts 0, 0, 0, 6: the block starts at byte 10",
       {.exif = concat({{'E', 'x', 'i', 'f', 0, 0}, tiff})},
       tiff},
      {"offset 0", {.raw_exif_items = {concat({{0, 0, 0, 0}, tiff})}}, tiff},
      {"offset 2 skips two bytes", {.raw_exif_items = {concat({{0, 0, 0, 2, 9, 9}, tiff})}}, tiff},
      {"item of exactly 4 + offset bytes gives an empty block",
       {.raw_exif_items = {{0, 0, 0, 3, 7, 7, 7}}},
       std::vector<std::uint8_t>{}},
      {"offset past the end", {.raw_exif_items = {{0, 0, 0, 9, 7, 7, 7}}}, std::nullopt},
      {"huge offset", {.raw_exif_items = {{0xFF, 0xFF, 0xFF, 0xFF, 7}}}, std::nullopt},
      {"shorter than four bytes", {.raw_exif_items = {{0, 0, 0}}}, std::nullopt},
      {"only the first item counts",
       {.raw_exif_items = {concat({{0, 0, 0, 0}, tiff}), concat({{0, 0, 0, 0}, kTiffHeader})}},
       tiff},
      {"no item", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = load(encoded(c.shape));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    // Comparing optionals tells an empty block apart from no block.
    EXPECT_EQ(decoded->exif, c.exif);
  }
}

TEST(HeicDecoder, ConvertsAnEmbeddedProfileThroughTheColourStep) {
  // The same picture without a profile is the baseline both for the pixels and for what
  // convert_icc_to_srgb should make of them.
  const auto plain = load(encoded({}));
  ASSERT_TRUE(plain.ok());
  // Neither description's outcome is fixed here; for each, the decoder must do exactly what
  // convert_icc_to_srgb does with the same profile, converting when that returns an image and
  // passing the plain pixels through when it does not.
  for (const char* description : {"Test Wide RGB", "sRGB IEC61966-2.1"}) {
    SCOPED_TRACE(description);
    const auto icc = wide_gamut_profile(description);
    const auto decoded = load(encoded({.icc = icc}));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    // The same pixels as without the profile, handed to the colour step with it.
    const auto expected = convert_icc_to_srgb(plain->image, icc);
    EXPECT_EQ(decoded->colorConverted, expected.has_value());
    const RasterImage& want = expected ? *expected : plain->image;
    EXPECT_EQ(decoded->image.layout, want.layout);
    EXPECT_TRUE(decoded->image.samples == want.samples);
  }
  // An nclx description carries no profile and is never converted.
  const auto nclx = load(encoded({.nclx = true}));
  ASSERT_TRUE(nclx.ok()) << nclx.error().message;
  EXPECT_FALSE(nclx->colorConverted);
}

TEST(HeicDecoder, FailuresCarryLibheifsCodeNames) {
  // Half of a valid file must fail as invalid input rather than give a partial picture.
  auto truncated = encoded({});
  truncated.resize(truncated.size() / 2);
  const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F',  0,
                                       1,    1,    0,    0,    1, 0,  1,   0,   0,   0xFF, 0xD9};
  struct Case {
    std::string name;
    std::vector<std::uint8_t> file;
    std::string message_start;
  };
  const std::vector<Case> cases{
      {"empty", {}, "InvalidInput("},
      {"PNG content", png, "InvalidInput(NoFtypBox) "},
      {"JPEG content", jpeg, "InvalidInput(NoFtypBox) "},
      {"truncated", truncated, "InvalidInput("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = load(c.file);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().code, "decode_failed");
    // rfind(prefix, 0) == 0 is a starts-with test; messages begin with libheif's error and
    // suberror names as Code(Subcode), then the message.
    EXPECT_EQ(decoded.error().message.rfind(c.message_start, 0), 0u) << decoded.error().message;
  }
  // A valid file under a name holding a lone 0xff byte still fails, with io_error rather than
  // decode_failed.
  const auto bad_path = load_image_from_memory(encoded({}), std::filesystem::path("x\xff.heic"));
  ASSERT_FALSE(bad_path.ok());
  EXPECT_EQ(bad_path.error(), fennow::make_error("io_error", "File path is not valid Unicode"));
}

TEST(HeicDecoder, RefusesOverLimitPicturesBeforeDecoding) {
  // The 'ispe' box claims 20000 x 20000: 1.2 GB of RGB, refused from the header alone.
  const auto file = claiming_extent(encoded({}), 20000, 20000);
  // decode_heic is called directly, so the refusal belongs to the decoder itself and not to a
  // later step of the load.
  const auto decoded = decode_heic(DecoderInput(file));
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(),
            fennow::make_error("decode_failed", "Image dimensions 20000x20000 are empty or exceed the memory limit"));
}

TEST(HeicDecoder, SeveralWorkersDecodeAtOnce) {
  const auto file = encoded({.alpha = true});
  const auto reference = decode_heic(DecoderInput(file));
  ASSERT_TRUE(reference.ok());
  std::vector<std::thread> workers;
  // Each worker counts in its own slot, so no two threads write the same int; forty decodes over
  // four threads must all equal the single-threaded reference, alpha included.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const auto decoded = decode_heic(DecoderInput(file));
        if (!decoded.ok() || !(decoded->image.samples == reference->image.samples))
          ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(HeicDecoder, ErrorTextNamesEveryCode) {
  struct Case {
    int code, subcode;
    const char* message;
    std::string text;
  };
  // Codes and subcodes map to names, an unknown code gives Unknown(Unknown), a null message reads
  // as empty, and a message that is not valid UTF-8 is dropped whole while valid multi-byte text
  // is kept.
  const std::vector<Case> cases{
      {1, 0, "Input file does not exist", "InputDoesNotExist(Unspecified) Input file does not exist"},
      {2, 102, "No 'ftyp' box", "InvalidInput(NoFtypBox) No 'ftyp' box"},
      {4, 3003, "", "UnsupportedFeature(UnsupportedColorConversion) "},
      {6, 1000, nullptr, "MemoryAllocationError(SecurityLimitExceeded) "},
      {7, 106, "x", "DecoderPluginError(NoHvcCBox) x"},
      {11, 6002, "dir", "PluginLoadingError(CannotReadPluginDirectory) dir"},
      {12, 0, "", "Canceled(Unspecified) "},
      {13, 0, "", "EndOfSequence(Unspecified) "},
      {99, 9999, "m", "Unknown(Unknown) m"},
      {2, 100, "bad \xff byte", "InvalidInput(EndOfData) "},
      {2, 100, "caf\xc3\xa9", "InvalidInput(EndOfData) caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(heif_error_text(c.code, c.subcode, c.message), c.text);
}

// The output's size check runs on what libheif reads of the boxes, before anything is decoded. The
// file's boxes claim 16400 x 2000 over a small coded picture, so only the boxes can make the answer.
TEST(HeicLoad, AnOutputThatCannotHoldThePictureIsRefusedBeforeDecoding) {
  const fennow::test_support::TempDir dir;
  const auto path = dir.write("wide.heic", claiming_extent(encoded({.width = 64, .height = 40}), 16400, 2000));
  ProcessOptions options;
  options.format = OutputFormat::Webp;
  const auto never = [] { return false; };
  const auto webp = process_image(path, options, never);
  ASSERT_FALSE(webp.ok());
  // 16400 exceeds WebP's 16383-pixel side by 17, so the output check refuses it.
  EXPECT_EQ(webp.error(), fennow::make_error("too_large_for_webp", "WebP supports at most 16383 pixels per side"));

  // Shrunk to fit, or turned the other way for JPEG, the same file goes on to the decoder.
  options.resize = {ResizeMode::Kind::LongEdge, 4000, 0, 0, 0.0f};
  const auto shrunk = process_image(path, options, never);
  options = {};
  options.format = OutputFormat::Jpeg;
  const auto jpeg = process_image(path, options, never);
  // These two may still fail, since the coded picture is far smaller than its boxes claim; the
  // only requirement is that the WebP size error no longer appears.
  for (const auto* other : {&shrunk, &jpeg}) {
    if (!other->ok()) {
      EXPECT_NE(other->error().code, "too_large_for_webp");
    }
  }
}

// The batch's estimate for a HEIC comes from libheif's reading of its boxes, and covers what HEICs
// (8-bit 4:2:0) were measured to hold at their peak with fennow-cli: resident bytes above the idle
// process, within a fifth above.
TEST(HeicLoad, TheMemoryEstimateCoversWidePictures) {
  struct Case {
    std::string name;
    std::uint32_t width, height;
    bool alpha;
    std::uint64_t file_bytes;
    ResizeMode resize;
    std::uint64_t measured;
  };
  const ResizeMode none{};
  const ResizeMode shrunk{ResizeMode::Kind::LongEdge, 2048, 0, 0, 0.0f};
  // file_bytes are the sizes of the measured files, not of the synthetic one; the header's size
  // comes from the patched boxes.
  const std::vector<Case> cases{
      {"16400 x 2000 to JPEG", 16400, 2000, false, 2'568'359, none, 408'500'000},
      {"16400 x 2000 to JPEG, long edge 2048", 16400, 2000, false, 2'568'359, shrunk, 381'700'000},
      {"6000 x 2000 with alpha to JPEG", 6000, 2000, true, 1'879'388, none, 175'700'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = claiming_extent(encoded({.width = 64, .height = 40, .alpha = c.alpha}), c.width, c.height);
    MemorySource source(file);
    const auto header = read_picture_header(source, InputFormat::Heic);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
    EXPECT_EQ(header->layout, c.alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    ProcessOptions options;
    options.format = OutputFormat::Jpeg;
    options.resize = c.resize;
    const std::uint64_t expected = expected_peak_bytes(*header, InputFormat::Heic, c.file_bytes, options);
    EXPECT_GE(expected, c.measured);
    // The estimate must lie within measured to 1.2 x measured: for the first case, 408,500,000 to
    // 490,200,000 bytes.
    EXPECT_LE(expected, c.measured * 6 / 5);
  }
}

// A file that shrinks while libheif reads it, at any read: the picture of the whole file (every byte
// it needed had come), or an error; never a picture of what the missing bytes were taken to be, nor a
// crash inside libheif. The EXIF item makes the file longer than one buffer of the reader.
TEST(HeicDecoder, ASourceThatShrinksWhileReadFailsTheDecode) {
  // Offset 0, then the TIFF header, padded with 7s to 20000 bytes.
  std::vector<std::uint8_t> exif = concat({{0, 0, 0, 0}, kTiffHeader});
  exif.resize(20000, 7);
  const auto file = encoded({.raw_exif_items = {exif}});
  // SIZE_MAX intact reads never shrink: this decode is the reference and its reads() sets how many
  // cut points are tried.
  ShrinkingSource whole(file, SIZE_MAX, 0);
  const auto reference = decode_heic(DecoderInput(whole, file.size()));
  ASSERT_TRUE(reference.ok()) << reference.error().message;
  int failures = 0;
  // Cut to nothing, to half, and to all but the last byte; each cut is tried after every possible
  // number of intact reads.
  for (const std::size_t shrunk_to : {std::size_t{0}, file.size() / 2, file.size() - 1}) {
    for (std::size_t intact = 0; intact < whole.reads(); ++intact) {
      SCOPED_TRACE(std::to_string(shrunk_to) + " bytes after " + std::to_string(intact) + " reads");
      ShrinkingSource source(file, intact, shrunk_to);
      const auto decoded = decode_heic(DecoderInput(source, file.size()));
      // A success is allowed only if it equals the whole-file decode, pixels and EXIF both.
      if (decoded.ok()) {
        EXPECT_TRUE(decoded->image.samples == reference->image.samples);
        EXPECT_EQ(decoded->exif, reference->exif);
        continue;
      }
      ++failures;
      EXPECT_EQ(decoded.error().code, "decode_failed");
      // A failure must be decode_failed with a message starting with libheif's InvalidInput name.
      EXPECT_EQ(decoded.error().message.rfind("InvalidInput(", 0), 0U) << decoded.error().message;
    }
  }
  // At least one cut must have failed, or the source never shrank in a way the decoder saw.
  EXPECT_GT(failures, 0);
}
