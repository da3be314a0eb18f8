/*
 * Checks decode_bmp on files built by make_bmp, on real files compared with their PNG renderings,
 * and on broken or hostile input. Each built case stores the same 3x2 picture in one BMP variant:
 * header size, bit depth, palette, bit fields, RLE or row order. Each expects to_rgba to give the
 * picture back top row first, with the layout telling whether alpha was kept. Error cases check
 * the decode_failed code together with the exact message text, so a message changed in the decoder
 * must change here too. Real-file tests read the folders named in test_data.hpp.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "decode/decoders.hpp"
#include "support/bmp_builder.hpp"
#include "support/decoder_checks.hpp"

using namespace fennow::engine;
using fennow::test_bmp::BmpShape;
using fennow::test_bmp::make_bmp;
using fennow::test_decoders::Rgba;
namespace td = fennow::test_decoders;

namespace {

// Opaque colours in the RGBA order that to_rgba reports; kClear marks pixels an RLE file never
// writes.
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kBlack{0, 0, 0, 255}, kGrey{128, 128, 128, 255}, kClear{0, 0, 0, 0};

// The 3x2 test picture: top row red, green, blue; bottom row white, black, grey.
const std::vector<Rgba> kPicture{kRed, kGreen, kBlue, kWhite, kBlack, kGrey};
// Entries are 0xRRGGBB in kPicture's order, so index n paints kPicture[n]: 0 is red and 5 is grey.
// The 8-bit cases store the bottom row as indices 3, 4, 5 and the top row as 0, 1, 2, each row
// padded to four bytes.
const std::vector<std::uint32_t> kPalette{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080};

// Narrows each int to a byte so that tables can be written as plain literals; a value outside
// 0..255 keeps only its low eight bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Stored 24-bit rows, bottom row first, each padded to 12 bytes.
const auto kBgrBottomUp = bytes({255, 255, 255, 0, 0,   0, 128, 128, 128, 0, 0, 0,  //
                                 0,   0,   255, 0, 255, 0, 255, 0,   0,   0, 0, 0});
// The same two rows in the opposite order, for files with a negative height, which are stored top
// row first.
const auto kBgrTopDown = bytes({0,   0,   255, 0, 255, 0, 255, 0,   0,   0, 0, 0,  //
                                255, 255, 255, 0, 0,   0, 128, 128, 128, 0, 0, 0});

// 32-bit BGRA little-endian pixels, bottom row first.
std::vector<std::uint8_t> bgra_rows(std::uint8_t alpha_top, std::uint8_t alpha_bottom) {
  // Each pixel is blue, green, red, then the given alpha; three 4-byte pixels fill a 12-byte row,
  // so no padding follows. The bottom row comes first: white, black and grey with alpha_bottom,
  // then red, green and blue with alpha_top.
  return bytes({255, 255, 255, alpha_bottom, 0, 0,   0, alpha_bottom, 128, 128, 128, alpha_bottom,  //
                0,   0,   255, alpha_top,    0, 255, 0, alpha_top,    255, 0,   0,   alpha_top});
}

// One decode case: expected holds width times height pixels, top row first, and layout is the
// pixel layout the decoder must choose, for example Rgba8 only where alpha is kept.
struct DecodeCase {
  std::string name;
  BmpShape shape;
  PixelLayout layout;
  std::vector<Rgba> expected;
};

// Sets alpha to top on the first three pixels and to bottom on the rest, which matches the rows
// only for pictures three pixels wide like kPicture.
std::vector<Rgba> with_alpha(std::vector<Rgba> pixels, std::uint8_t top, std::uint8_t bottom) {
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i][3] = i < 3 ? top : bottom;
  return pixels;
}

// Overwrites the four little-endian bytes at offset 10 of the file header, the pixel data offset,
// so the file points its pixel data elsewhere without being rebuilt.
std::vector<std::uint8_t> with_pixel_offset(std::vector<std::uint8_t> file, std::uint32_t offset) {
  fennow::test_bmp::put_le(file, 10, offset, 4);
  return file;
}

}  // namespace

TEST(BmpDecoder, DecodesEveryStoredVariant) {
  // Stored as 0x4210, bytes 0x10 0x42: each 5-bit field holds 16, and 16 * 255 / 31 = 131.6 rounds
  // to 132.
  const Rgba grey555{132, 132, 132, 255};  // 16 of 31 scaled to 8 bits
  // Stored as 0x8410: red and blue hold 16 of 31, giving 132; green holds 32 of 63, and 32 * 255 /
  // 63 = 129.5 gives 130.
  const Rgba grey565{132, 130, 132, 255};  // 16/31, 32/63, 16/31
  // Traces for some of the cases below. 2-bit: the bottom row byte 0b11011000 reads 3, 1, 2
  // (white, green, blue) and the top row byte 0b00011000 reads 0, 1, 2. RLE8 covering: 0 3 opens
  // an absolute run of indices 3 4 5 plus one pad byte, 0 0 ends the row, three runs of one give
  // 0, 1, 2, and 0 1 ends the picture. RLE8 skipped: two whites, end of row, then 0 2 1 0 moves
  // one pixel right, so only green lands in the top row.
  const std::vector<DecodeCase> cases{
      {"24-bit bottom-up", {.width = 3, .height = 2, .pixels = kBgrBottomUp}, PixelLayout::Rgb8, kPicture},
      {"24-bit top-down", {.width = 3, .height = -2, .pixels = kBgrTopDown}, PixelLayout::Rgb8, kPicture},
      {"OS/2 core header 24-bit",
       {.header_size = 12, .width = 3, .height = 2, .pixels = kBgrBottomUp},
       PixelLayout::Rgb8,
       kPicture},
      {"V5 header 24-bit",
       {.header_size = 124, .width = 3, .height = 2, .pixels = kBgrBottomUp},
       PixelLayout::Rgb8,
       kPicture},
      {"8-bit palette",
       {.width = 3, .height = 2, .bits = 8, .palette = kPalette, .pixels = bytes({3, 4, 5, 0, 0, 1, 2, 0})},
       PixelLayout::Rgb8,
       kPicture},
      {"OS/2 core header 8-bit, three-byte palette",
       {.header_size = 12,
        .width = 3,
        .height = 2,
        .bits = 8,
        .palette = kPalette,
        .pixels = bytes({3, 4, 5, 0, 0, 1, 2, 0})},
       PixelLayout::Rgb8,
       kPicture},
      {"OS/2 2.x header (64 bytes) 8-bit",
       {.header_size = 64,
        .width = 3,
        .height = 2,
        .bits = 8,
        .palette = kPalette,
        .pixels = bytes({3, 4, 5, 0, 0, 1, 2, 0})},
       PixelLayout::Rgb8,
       kPicture},
      {"4-bit palette",
       {.width = 3, .height = 2, .bits = 4, .palette = kPalette, .pixels = bytes({0x34, 0x50, 0, 0, 0x01, 0x20, 0, 0})},
       PixelLayout::Rgb8,
       kPicture},
      {"2-bit palette",
       {.width = 3,
        .height = 2,
        .bits = 2,
        .palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
        .pixels = bytes({0b11011000, 0, 0, 0, 0b00011000, 0, 0, 0})},
       PixelLayout::Rgb8,
       {kRed, kGreen, kBlue, kWhite, kGreen, kBlue}},
      {"1-bit palette",
       {.width = 3,
        .height = 2,
        .bits = 1,
        .palette = {0x000000, 0xFFFFFF},
        .pixels = bytes({0x20, 0, 0, 0, 0xA0, 0, 0, 0})},
       PixelLayout::Rgb8,
       {kWhite, kBlack, kWhite, kBlack, kBlack, kWhite}},
      {"colour count limits the table; indices past it are black",
       {.width = 3,
        .height = 2,
        .bits = 8,
        .colors_used = 2,
        .palette = {0xFF0000, 0x00FF00},
        .pixels = bytes({1, 0, 7, 0, 0, 1, 200, 0})},
       PixelLayout::Rgb8,
       {kRed, kGreen, kBlack, kGreen, kRed, kBlack}},
      {"16-bit default 5-5-5",
       {.width = 3,
        .height = 2,
        .bits = 16,
        .pixels = bytes({0xFF, 0x7F, 0, 0, 0x10, 0x42, 0, 0, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0, 0, 0})},
       PixelLayout::Rgb8,
       {kRed, kGreen, kBlue, kWhite, kBlack, grey555}},
      {"16-bit 5-6-5 bit fields after the header",
       {.width = 3,
        .height = 2,
        .bits = 16,
        .compression = 3,
        .masks = {0xF800, 0x07E0, 0x001F},
        .pixels = bytes({0xFF, 0xFF, 0, 0, 0x10, 0x84, 0, 0, 0x00, 0xF8, 0xE0, 0x07, 0x1F, 0, 0, 0})},
       PixelLayout::Rgb8,
       {kRed, kGreen, kBlue, kWhite, kBlack, grey565}},
      {"32-bit with a 40-byte header ignores the fourth byte",
       {.width = 3, .height = 2, .bits = 32, .pixels = bgra_rows(7, 90)},
       PixelLayout::Rgb8,
       kPicture},
      {"32-bit with a V5 header takes the fourth byte as alpha",
       {.header_size = 124, .width = 3, .height = 2, .bits = 32, .pixels = bgra_rows(255, 64)},
       PixelLayout::Rgba8,
       with_alpha(kPicture, 255, 64)},
      {"V5 bit fields with an alpha mask",
       {.header_size = 124,
        .width = 3,
        .height = 2,
        .bits = 32,
        .compression = 3,
        .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
        .pixels = bgra_rows(0, 200)},
       PixelLayout::Rgba8,
       with_alpha(kPicture, 0, 200)},
      {"an alpha mask whose values are all zero is opaque",
       {.header_size = 124,
        .width = 3,
        .height = 2,
        .bits = 32,
        .compression = 3,
        .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
        .pixels = bgra_rows(0, 0)},
       PixelLayout::Rgb8,
       kPicture},
      {"alpha bit fields after a 40-byte header",
       {.width = 3,
        .height = 2,
        .bits = 32,
        .compression = 6,
        .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
        .pixels = bgra_rows(10, 20)},
       PixelLayout::Rgba8,
       with_alpha(kPicture, 10, 20)},
      {"bit fields that are all zero fall back to the defaults",
       {.header_size = 56,
        .width = 3,
        .height = 2,
        .bits = 32,
        .compression = 3,
        .masks = {0, 0, 0, 0},
        .pixels = bgra_rows(1, 2)},
       PixelLayout::Rgb8,
       kPicture},
      {"10-bit channels scale to 8 bits",
       {.width = 1,
        .height = 1,
        .bits = 32,
        .compression = 3,
        .masks = {0x3FF00000, 0x000FFC00, 0x000003FF},
        .pixels = bytes({0x00, 0x00, 0xF0, 0x3F})},  // red 1023, green 0, blue 0
       PixelLayout::Rgb8,
       {kRed}},
      {"RLE8 covering every pixel is opaque",
       {.width = 3,
        .height = 2,
        .bits = 8,
        .compression = 1,
        .palette = kPalette,
        .pixels = bytes({0, 3, 3, 4, 5, 0, 0, 0, 1, 0, 1, 1, 1, 2, 0, 1})},
       PixelLayout::Rgb8,
       kPicture},
      {"RLE8 skipped pixels are transparent",
       {.width = 3,
        .height = 2,
        .bits = 8,
        .compression = 1,
        .palette = kPalette,
        .pixels = bytes({2, 3, 0, 0, 0, 2, 1, 0, 1, 1, 0, 1})},
       PixelLayout::Rgba8,
       {kClear, kGreen, kClear, kWhite, kWhite, kClear}},
      {"RLE8 runs past the row end are clipped; a missing end marker is tolerated",
       {.width = 3,
        .height = 2,
        .bits = 8,
        .compression = 1,
        .palette = kPalette,
        .pixels = bytes({9, 4, 0, 0, 200, 2})},
       PixelLayout::Rgb8,
       {kBlue, kBlue, kBlue, kBlack, kBlack, kBlack}},
      {"RLE4 runs alternate nibbles; absolute runs",
       {.width = 3,
        .height = 2,
        .bits = 4,
        .compression = 2,
        .palette = kPalette,
        .pixels = bytes({3, 0x34, 0, 0, 0, 3, 0x01, 0x20, 0, 1})},
       PixelLayout::Rgb8,
       {kRed, kGreen, kBlue, kWhite, kBlack, kWhite}},
      {"top-down RLE8",
       {.width = 3,
        .height = -2,
        .bits = 8,
        .compression = 1,
        .palette = kPalette,
        .pixels = bytes({0, 3, 3, 4, 5, 0, 0, 0, 1, 0, 1, 1, 1, 2, 0, 1})},
       PixelLayout::Rgb8,
       {kWhite, kBlack, kGrey, kRed, kGreen, kBlue}},
  };
  // Each variant must give width times height pixels and a sample_count equal to pixels times the
  // expected layout's channels, so an unused alpha channel fails here. These files carry no
  // profile or EXIF data, so both stay empty and orientation stays 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_bmp(DecoderInput(make_bmp(c.shape)));
    // ASSERT rather than EXPECT: the checks below dereference the result, which must not happen on
    // an error.
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->image.layout, c.layout);
    EXPECT_EQ(decoded->image.width * decoded->image.height, c.expected.size());
    EXPECT_EQ(decoded->image.sample_count(), c.expected.size() * channel_count(c.layout));
    EXPECT_EQ(td::to_rgba(decoded->image).pixels, c.expected);
    EXPECT_FALSE(decoded->icc);
    EXPECT_FALSE(decoded->exif);
    EXPECT_EQ(decoded->orientation, 1);
  }
}

// The last stored row of a bottom-up file is the top row: 9 bytes of pixels plus 3 of padding.
// Cutting 3 bytes removes only that padding, and the decoder must still accept the file and give
// the full picture.
TEST(BmpDecoder, LastRowMayLackItsPadding) {
  auto file = make_bmp({.width = 3, .height = 2, .pixels = kBgrBottomUp});
  file.resize(file.size() - 3);
  const auto decoded = decode_bmp(DecoderInput(file));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(td::to_rgba(decoded->image).pixels, kPicture);
}

TEST(BmpDecoder, RefusesBrokenAndHostileHeaders) {
  auto truncated = make_bmp({.width = 3, .height = 2, .pixels = kBgrBottomUp});
  // Cutting 4 bytes removes the last row's 3 pad bytes and one pixel byte, so unlike
  // LastRowMayLackItsPadding the data really is short.
  truncated.resize(truncated.size() - 4);
  auto not_bmp = make_bmp({});
  // Byte 1 is the second signature letter; replacing M with A leaves a file that is otherwise a
  // valid BMP.
  not_bmp[1] = 'A';
  struct ErrorCase {
    std::string name;
    std::vector<std::uint8_t> file;
    std::string message;
  };
  // The 14-byte file header alone stops before the info header, and a 30-byte file stops inside
  // it. Byte 14 is the low byte of the info header size, so writing 8 makes the size 8. INT32_MIN
  // is reported by magnitude as 2147483648. A 16-bit bit-field file cut at 58 bytes (14 + 40 + 4)
  // keeps only the first mask. Compression 3, accepted as bit fields with a 40-byte header, is
  // refused with the 64-byte OS/2 header. Offset 20 lies inside the 54 bytes of headers.
  const std::vector<ErrorCase> cases{
      {"empty file", {}, "BMP signature is missing"},
      {"other content", not_bmp, "BMP signature is missing"},
      {"file header only", bytes({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}), "BMP header is truncated"},
      {"header cut short",
       [] {
         auto f = make_bmp({});
         f.resize(30);
         return f;
       }(),
       "BMP header is truncated"},
      {"header size too small",
       [] {
         auto f = make_bmp({});
         f[14] = 8;
         return f;
       }(),
       "BMP header size 8 is invalid"},
      {"zero width", make_bmp({.width = 0, .height = 1}), "BMP dimensions 0x1 are invalid"},
      {"zero height", make_bmp({.width = 1, .height = 0}), "BMP dimensions 1x0 are invalid"},
      {"negative width", make_bmp({.width = -5, .height = 1}), "BMP dimensions -5x1 are invalid"},
      {"height INT32_MIN", make_bmp({.width = 1, .height = INT32_MIN}), "BMP dimensions 1x2147483648 are invalid"},
      {"bit depth 7", make_bmp({.bits = 7}), "BMP bit depth 7 is not supported"},
      {"embedded JPEG", make_bmp({.bits = 0, .compression = 4}), "BMP with embedded JPEG or PNG data is not supported"},
      {"embedded PNG", make_bmp({.bits = 24, .compression = 5}), "BMP with embedded JPEG or PNG data is not supported"},
      {"RLE8 with 24 bits", make_bmp({.bits = 24, .compression = 1}),
       "BMP compression 1 with 24 bits per pixel is not supported"},
      {"bit fields with 8 bits", make_bmp({.bits = 8, .compression = 3, .palette = {0}}),
       "BMP compression 3 with 8 bits per pixel is not supported"},
      {"unknown compression", make_bmp({.compression = 11}),
       "BMP compression 11 with 24 bits per pixel is not supported"},
      {"OS/2 Huffman", make_bmp({.header_size = 64, .bits = 1, .compression = 3, .palette = {0, 0}}),
       "BMP compression 3 of OS/2 bitmaps is not supported"},
      {"bit masks cut off",
       [] {
         auto f = make_bmp({.bits = 16, .compression = 3});
         f.resize(58);
         return f;
       }(),
       "BMP bit masks are truncated"},
      {"no colour table", make_bmp({.bits = 8, .pixels = bytes({0, 0, 0, 0})}), "BMP colour table is missing"},
      {"pixel offset past the end", with_pixel_offset(make_bmp({.pixels = bytes({0, 0, 0, 0})}), 5000),
       "BMP pixel data offset is outside the file"},
      {"pixel offset inside the header", with_pixel_offset(make_bmp({.pixels = bytes({0, 0, 0, 0})}), 20),
       "BMP pixel data offset points into the header"},
      {"pixel data truncated", truncated, "BMP pixel data is truncated"},
  };
  // Every refusal uses decode_failed; only the message tells the cases apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_bmp(DecoderInput(c.file));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().code, "decode_failed");
    EXPECT_EQ(decoded.error().message, c.message);
  }
}

TEST(BmpDecoder, OverLimitPicturesFailBeforeAllocating) {
  // 20000 x 20000 x 3 bytes is 1.2 GB: over the limit, refused from the header alone; the RLE
  // variant also claims a picture whose pixels would need no file data at all.
  for (const auto& shape :
       {BmpShape{.width = 20000, .height = 20000}, BmpShape{.width = 20000, .height = -20000, .bits = 32},
        BmpShape{.width = 20000, .height = 20000, .bits = 8, .compression = 1, .palette = {0}}}) {
    // The second shape is top-down and 32-bit and the third is RLE8, yet all three must report the
    // dimensions by magnitude, 20000x20000, in the same error object, code and message together.
    const auto decoded = decode_bmp(DecoderInput(make_bmp(shape)));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(),
              fennow::make_error("decode_failed", "Image dimensions 20000x20000 are empty or exceed the memory limit"));
  }
  // Within the limit but without the pixel data it claims: refused before allocating, too.
  const auto short_file =
      decode_bmp(DecoderInput(make_bmp({.width = 16384, .height = 16384, .pixels = bytes({1, 2, 3})})));
  // 16384 x 16384 x 3 is 805306368 bytes, under the limit the loop above hits, while the file
  // supplies only 3 of them.
  ASSERT_FALSE(short_file.ok());
  EXPECT_EQ(short_file.error().message, "BMP pixel data is truncated");
}

// Decodes each BMP and compares it with its PNG rendering: the sizes first, then every RGBA pixel.
TEST(BmpDecoder, MatchesReferenceRenderingsOfRealFiles) {
  struct Pair {
    std::filesystem::path bmp, png;
  };
  const std::vector<Pair> pairs{
      {td::kGoXImageTestdata / "colormap.bmp", td::kGoXImageTestdata / "colormap.png"},
      {td::kGoXImageTestdata / "video-001.bmp", td::kGoXImageTestdata / "video-001.png"},
      {td::kGoXImageTestdata / "yellow_rose-small.bmp", td::kGoXImageTestdata / "yellow_rose-small.png"},
      {td::kGoXImageTestdata / "yellow_rose-small-v5.bmp", td::kGoXImageTestdata / "yellow_rose-small-v5.png"},
      {td::kPixbufTests / "test-images/reftests/mandatory-bitmasks.bmp",
       td::kPixbufTests / "test-images/reftests/mandatory-bitmasks.bmp.ref.png"},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.bmp.filename().string());
    const auto decoded = decode_bmp(DecoderInput(td::read_bytes(pair.bmp)));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    const auto reference = td::read_png_rgba(pair.png);
    // read_png_rgba answers nothing when the reference cannot be read, which stops this pair
    // before the answer is dereferenced.
    ASSERT_TRUE(reference);
    const auto picture = td::to_rgba(decoded->image);
    EXPECT_EQ(picture.width, reference->width);
    EXPECT_EQ(picture.height, reference->height);
    // EXPECT_TRUE on the comparison reports a mismatch without printing both pixel vectors.
    EXPECT_TRUE(picture.pixels == reference->pixels);
  }
}

TEST(BmpDecoder, CrashersFailCleanly) {
  // Files that broke other decoders: each must give decode_failed or a picture, never a crash
  // (the sanitizer build checks the reads).
  const std::vector<std::filesystem::path> must_fail{
      td::kPixbufTests / "cve-2015-4491.bmp",  // 1 x 1509949441 rows
      td::kPixbufTests / "test-images/fail/bug776694.bmp",
      td::kPixbufTests / "test-images/fail/bug777315.bmp",
      td::kPixbufTests / "test-images/fail/invalid.1.bmp",
  };
  // These four must be refused outright with decode_failed, not decoded into a picture.
  for (const auto& path : must_fail) {
    SCOPED_TRACE(path.filename().string());
    const auto decoded = decode_bmp(DecoderInput(td::read_bytes(path)));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().code, "decode_failed");
  }
  // A randomly modified file may decode or fail; where one decodes, its buffer must match its own
  // size exactly. Files with other extensions in the folder are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(td::kPixbufTests / "test-images/randomly-modified")) {
    if (entry.path().extension() != ".bmp") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const auto decoded = decode_bmp(DecoderInput(td::read_bytes(entry.path())));
    if (decoded.ok()) {
      // std::size_t{width} widens the product before multiplying, so a large width times height
      // cannot wrap in 32 bits.
      EXPECT_EQ(decoded->image.sample_count(),
                std::size_t{decoded->image.width} * decoded->image.height * decoded->image.channels());
    }
  }
}
