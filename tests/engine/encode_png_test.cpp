/*
 * Checks PNG output by reading every file back with libpng and comparing its RGBA pixels against
 * the source picture expanded the same way. Test pictures come from a deterministic hash, so each
 * run sees the same pixels. The round-trip cases check the colour type, bit depth and tRNS chunk
 * that the optimiser picks for each kind of content. They also check that the result is never
 * larger than the plain PNG and holds only the allowed chunks. Further tests cover filter
 * strategies, zlib streams compressed in pieces, falling back to the plain file, errors for
 * unusable pictures, identical bytes when many threads share workers, and the SplitPool's
 * concurrency limit and failure reporting.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encode/encode.hpp"
#include "encode/png.hpp"
#include "encode/png_optimize/chunks.hpp"
#include "encode/png_optimize/deflate.hpp"
#include "encode/png_optimize/filters.hpp"
#include "encode/png_optimize/png_image.hpp"
#include "engine/workers.hpp"
#include "threads/split_pool.hpp"

using namespace fennow::engine;
namespace opt = fennow::engine::png_optimize;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An independent reader: libpng expands every PNG it reads to 8-bit RGBA.
struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  // Read from the IHDR chunk before any expansion, so they describe the file as written. Both stay
  // -1 until a header has been read.
  int colour_type = -1, bit_depth = -1;
  // Four bytes per pixel, rows stored top to bottom without padding.
  Bytes rgba;
};

struct ReadSource {
  const Bytes* bytes;
  // Offset of the next unread byte in the buffer.
  std::size_t at;
};

// libpng error callbacks must not return, so this jumps back to the setjmp in decode_guarded,
// which then returns false.
void read_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void read_warning(png_structp, png_const_charp) {}
// Reads past the end raise a libpng error, so a truncated file fails the decode instead of reading
// out of bounds.
void read_bytes(png_structp png, png_bytep out, std::size_t n) {
  auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
  if (source->at + n > source->bytes->size()) png_error(png, "truncated");
  std::memcpy(out, source->bytes->data() + source->at, n);
  source->at += n;
}

// Keeps the setjmp in a frame that is still live whenever libpng reports an error. Every libpng
// failure therefore comes back as false, and decode can always free the structs.
bool decode_guarded(png_structp png, png_infop info, ReadSource* source, DecodedPng* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, read_bytes);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->colour_type = png_get_color_type(png, info);
  out->bit_depth = png_get_bit_depth(png, info);
  // Together these turn palette, low-bit grey and tRNS into 8-bit samples, copy grey into RGB and
  // append an opaque 0xff alpha where none exists. Any 8-bit file therefore ends up as RGBA.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  // Anything that still isn't 4 bytes per pixel is rejected, for example a 16-bit file expanding
  // to 8 bytes per pixel.
  if (png_get_rowbytes(png, info) != std::size_t{out->width} * 4) return false;
  out->rgba.resize(std::size_t{out->width} * out->height * 4);
  for (std::uint32_t y = 0; y < out->height; ++y)
    png_read_row(png, out->rgba.data() + std::size_t{y} * out->width * 4, nullptr);
  // Consumes the rest of the file, so a damaged trailer also fails the decode.
  png_read_end(png, nullptr);
  return true;
}

std::optional<DecodedPng> decode(const Bytes& bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, read_error, read_warning);
  png_infop info = png_create_info_struct(png);
  ReadSource source{&bytes, 0};
  DecodedPng out;
  const bool ok = decode_guarded(png, info, &source, &out);
  // Runs on success and failure alike, because decode_guarded returns normally after a longjmp.
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return out;
}

// Walks the chunks after the 8-byte signature. Each chunk has a 4-byte big-endian length, a 4-byte
// type, its data and a 4-byte CRC. For example, an IHDR with length 13 at offset 8 puts the next
// chunk at 8 + 12 + 13 = 33. CRCs are not checked, and the walk stops once fewer than 12 bytes
// remain.
std::vector<std::string> chunk_types(const Bytes& png) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length =
        (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) | (std::size_t{png[at + 2]} << 8) | png[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    at += 12 + length;
  }
  return types;
}

// Builds the expected pixels the same way the decoder expands them. The default branch treats a
// pixel as four bytes, so this matches the decoder only for the four 8-bit layouts.
Bytes to_rgba(const RasterImage& image) {
  const auto& s = image.u8();
  const std::size_t pixels = std::size_t{image.width} * image.height;
  Bytes out(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t* o = out.data() + i * 4;
    switch (image.layout) {
      case PixelLayout::L8:
        o[0] = o[1] = o[2] = s[i];
        o[3] = 255;
        break;
      case PixelLayout::La8:
        o[0] = o[1] = o[2] = s[2 * i];
        o[3] = s[2 * i + 1];
        break;
      case PixelLayout::Rgb8:
        std::memcpy(o, &s[3 * i], 3);
        o[3] = 255;
        break;
      default: std::memcpy(o, &s[4 * i], 4); break;
    }
  }
  return out;
}

// A picture whose pixels come from pixel(x, y, channel values out).
template <class Pixel>
RasterImage picture(PixelLayout layout, std::uint32_t width, std::uint32_t height, Pixel pixel) {
  RasterImage image = std::move(RasterImage::allocate(layout, width, height).value());
  const unsigned channels = image.channels();
  for (std::uint32_t y = 0; y < height; ++y) {
    // Sample offset is (y * width + x) * channels; in a 61-wide Rgb8 picture, pixel (2, 1) starts
    // at (61 + 2) * 3 = 189.
    for (std::uint32_t x = 0; x < width; ++x) pixel(x, y, &image.u8()[(std::size_t{y} * width + x) * channels]);
  }
  return image;
}

// Deterministic hash of position and salt, of which only the low 8 bits are kept. A different salt
// gives an unrelated value at the same position, which is how separate channels get separate
// noise.
std::uint8_t noise(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
  std::uint32_t h = x * 73856093u ^ y * 19349663u ^ salt * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<std::uint8_t>(h);
}

// Noise on a gradient, so that every filter type wins some rows.
std::uint8_t textured(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
  // Wraps modulo 256. For example, x = 10, y = 5, salt = 1 gives 30 + 10 + 40 = 80, plus 0 to 7 of
  // noise.
  return static_cast<std::uint8_t>(x * 3 + y * 2 + salt * 40 + (noise(x, y, salt) & 7));
}

void expect_same_pixels(const Bytes& png, const RasterImage& image, const std::string& name) {
  const auto decoded = decode(png);
  ASSERT_TRUE(decoded.has_value()) << name;
  EXPECT_EQ(decoded->width, image.width) << name;
  EXPECT_EQ(decoded->height, image.height) << name;
  // Compares every byte of the expanded pixels, so any change in a colour, an alpha value or the
  // pixel order fails.
  EXPECT_TRUE(decoded->rgba == to_rgba(image)) << name;
}

struct RoundTripCase {
  std::string name;
  RasterImage image;
  int colour_type;  // expected in the optimised file; -1 when the size decides
  // Ignored, like colour_type, when colour_type is -1.
  int bit_depth;
  // Whether a tRNS chunk must be present; checked only when colour_type is set.
  bool trns;
};

std::vector<RoundTripCase> round_trip_cases() {
  using L = PixelLayout;
  // Twelve distinct opaque colours. Indexing with noise % n uses at most the first n of them.
  constexpr std::uint8_t kColours[12][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {250, 250, 250},
                                            {0, 0, 0},     {90, 90, 10},  {10, 90, 90},  {90, 10, 90},
                                            {140, 60, 0},  {0, 140, 60},  {60, 0, 140},  {128, 128, 128}};
  std::vector<RoundTripCase> cases;
  // Expected colour types follow the PNG numbering: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6
  // RGBA.
  cases.push_back({"noise rgb stays rgb",
                   picture(L::Rgb8, 61, 37,
                           [](auto x, auto y, auto* p) {
                             for (unsigned c = 0; c < 3; ++c) p[c] = noise(x, y, c);
                           }),
                   2, 8, false});
  cases.push_back({"grey-valued rgb becomes grey",
                   picture(L::Rgb8, 40, 30, [](auto x, auto y, auto* p) { p[0] = p[1] = p[2] = noise(x, y, 1); }), 0, 8,
                   false});
  // Only 0 and 255 occur, which are exactly the two values a 1-bit grey sample scales to.
  cases.push_back({"black and white becomes 1-bit grey",
                   picture(L::L8, 7, 5, [](auto x, auto y, auto* p) { p[0] = noise(x, y, 2) & 1 ? 255 : 0; }), 0, 1,
                   false});
  // 85 * k for k in 0..3 gives 0, 85, 170 and 255. These are exactly the 2-bit levels, since 255 /
  // 3 = 85.
  cases.push_back(
      {"multiples of 85 become 2-bit grey",
       picture(L::L8, 33, 9,
               [](auto x, auto y, auto* p) { p[0] = static_cast<std::uint8_t>(85 * (noise(x, y, 3) % 4)); }),
       0, 2, false});
  // 17 * k for k in 0..15 gives every 4-bit level, since 255 / 15 = 17.
  cases.push_back(
      {"multiples of 17 become 4-bit grey",
       picture(L::L8, 50, 50,
               [](auto x, auto y, auto* p) { p[0] = static_cast<std::uint8_t>(17 * (noise(x, y, 4) % 16)); }),
       0, 4, false});
  cases.push_back(
      {"two colours become a 1-bit palette",
       picture(L::Rgb8, 13, 11, [&](auto x, auto y, auto* p) { std::memcpy(p, kColours[noise(x, y, 5) % 2], 3); }), 3,
       1, false});
  // Three palette indexes need 2 bits; twelve need 4.
  cases.push_back(
      {"three colours become a 2-bit palette",
       picture(L::Rgb8, 33, 17, [&](auto x, auto y, auto* p) { std::memcpy(p, kColours[noise(x, y, 6) % 3], 3); }), 3,
       2, false});
  cases.push_back(
      {"twelve colours become a 4-bit palette",
       picture(L::Rgb8, 40, 40, [&](auto x, auto y, auto* p) { std::memcpy(p, kColours[noise(x, y, 7) % 12], 3); }), 3,
       4, false});
  // v ranges over 0..199 and each v gives its own (v, 255 - v, 7v). At most 200 colours therefore
  // occur, too many for 4-bit indexes.
  cases.push_back({"200 colours become an 8-bit palette",
                   picture(L::Rgb8, 64, 64,
                           [&](auto x, auto y, auto* p) {
                             const std::uint8_t v = static_cast<std::uint8_t>(noise(x, y, 8) % 200);
                             p[0] = v;
                             p[1] = static_cast<std::uint8_t>(255 - v);
                             p[2] = static_cast<std::uint8_t>(v * 7);
                           }),
                   3, 8, false});
  // Five colours with alphas 0, 128 and 255. A colour key cannot express the 128, and five entries
  // need 3 bits, which PNG rounds up to 4.
  cases.push_back({"translucent colours become a palette with tRNS",
                   picture(L::Rgba8, 30, 20,
                           [&](auto x, auto y, auto* p) {
                             const unsigned k = noise(x, y, 9) % 5;
                             std::memcpy(p, kColours[k], 3);
                             p[3] = k == 0 ? 0 : k == 1 ? 128 : 255;
                           }),
                   3, 4, true});
  // Every hidden pixel is (7, 7, 7, 0), while OR-ing with 8 sets bit 3 in every visible channel,
  // so no visible pixel is 7. A single RGB colour key therefore hides exactly the hidden pixels.
  cases.push_back({"binary alpha with one hidden colour becomes rgb with a key",
                   picture(L::Rgba8, 48, 48,
                           [](auto x, auto y, auto* p) {
                             const bool hidden = noise(x, y, 10) % 5 == 0;
                             for (unsigned c = 0; c < 3; ++c)
                               p[c] = hidden ? 7 : static_cast<std::uint8_t>(noise(x, y, c) | 8);
                             p[3] = hidden ? 0 : 255;
                           }),
                   2, 8, true});
  cases.push_back({"binary grey alpha with one hidden grey becomes grey with a key",
                   picture(L::La8, 64, 64,
                           [](auto x, auto y, auto* p) {
                             const bool hidden = x == 0 && y == 0;
                             const std::uint8_t grey = static_cast<std::uint8_t>(x * 4 + y % 4);
                             // The visible grey x * 4 + y % 4 reaches 255 at x = 63. Replacing 3
                             // means the key value 3 appears only at the hidden pixel.
                             p[0] = hidden ? 3 : grey == 3 ? 4 : grey;  // every other grey value
                             p[1] = hidden ? 0 : 255;
                           }),
                   0, 8, true});
  // Greys are 85 * k and only k = 0 is transparent, so grey 0 is always hidden and a 2-bit key of
  // 0 suffices.
  cases.push_back({"a grey key on a coarse scale becomes 2-bit grey with tRNS",
                   picture(L::La8, 45, 30,
                           [](auto x, auto y, auto* p) {
                             const unsigned k = noise(x, y, 17) % 4;
                             p[0] = static_cast<std::uint8_t>(85 * k);
                             p[1] = k == 0 ? 0 : 255;
                           }),
                   0, 2, true});
  // Hidden pixels keep their own noise colours, so no single key can cover them.
  cases.push_back({"differing hidden colours keep rgba",
                   picture(L::Rgba8, 48, 48,
                           [](auto x, auto y, auto* p) {
                             const bool hidden = noise(x, y, 11) % 5 == 0;
                             for (unsigned c = 0; c < 3; ++c) p[c] = noise(x, y, c);
                             p[3] = hidden ? 0 : 255;
                           }),
                   6, 8, false});
  // Pixel (5, 5) gets the hidden colour (7, 7, 7) and, unless noise also hides it, stays opaque.
  // Keying that colour would then wrongly hide it.
  cases.push_back({"a hidden colour also shown opaque keeps rgba",
                   picture(L::Rgba8, 48, 48,
                           [](auto x, auto y, auto* p) {
                             const bool hidden = noise(x, y, 12) % 5 == 0;
                             for (unsigned c = 0; c < 3; ++c) p[c] = hidden || (x == 5 && y == 5) ? 7 : noise(x, y, c);
                             p[3] = hidden ? 0 : 255;
                           }),
                   6, 8, false});
  cases.push_back({"translucent grey stays grey with alpha",
                   picture(L::La8, 40, 40,
                           [](auto x, auto y, auto* p) {
                             p[0] = noise(x, y, 13);
                             p[1] = noise(x, y, 14);
                           }),
                   4, 8, false});
  cases.push_back({"grey-valued translucent rgba becomes grey with alpha",
                   picture(L::Rgba8, 40, 40,
                           [](auto x, auto y, auto* p) {
                             p[0] = p[1] = p[2] = noise(x, y, 15);
                             p[3] = noise(x, y, 16);
                           }),
                   4, 8, false});
  // Alpha is always 255, so it carries nothing. Noise gives too many colours for a palette, so RGB
  // remains.
  cases.push_back({"opaque rgba loses its alpha",
                   picture(L::Rgba8, 40, 40,
                           [](auto x, auto y, auto* p) {
                             for (unsigned c = 0; c < 3; ++c) p[c] = noise(x, y, c);
                             p[3] = 255;
                           }),
                   2, 8, false});
  cases.push_back({"textured rgba keeps rgba",
                   picture(L::Rgba8, 90, 70,
                           [](auto x, auto y, auto* p) {
                             for (unsigned c = 0; c < 4; ++c) p[c] = textured(x, y, c);
                           }),
                   6, 8, false});
  // For these the optimiser chooses by size; only the pixels and chunk list are checked.
  cases.push_back({"one grey pixel", picture(L::L8, 1, 1, [](auto, auto, auto* p) { p[0] = 77; }), -1, -1, false});
  cases.push_back({"one transparent pixel",
                   picture(L::Rgba8, 1, 1, [](auto, auto, auto* p) { p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 0; }), -1, -1,
                   false});
  cases.push_back({"one column",
                   picture(L::Rgb8, 1, 300,
                           [](auto x, auto y, auto* p) {
                             for (unsigned c = 0; c < 3; ++c) p[c] = textured(x, y, c);
                           }),
                   -1, -1, false});
  return cases;
}

// The critical chunks plus tRNS; any other ancillary chunk in an optimised file fails the test.
const std::vector<std::string> kAllowedChunks = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"};

}  // namespace

TEST(EncodePng, EveryReductionDecodesToTheSamePixels) {
  for (const auto& c : round_trip_cases()) {
    const auto plain = write_plain_png(c.image);
    ASSERT_TRUE(plain.ok()) << c.name;
    const auto encoded = encode_png(c.image);
    ASSERT_TRUE(encoded.ok()) << c.name;
    expect_same_pixels(*encoded, c.image, c.name);
    // The optimised file may tie with the plain one but must never be larger.
    EXPECT_LE(encoded->size(), plain->size()) << c.name;

    const auto decoded = decode(*encoded);
    ASSERT_TRUE(decoded.has_value()) << c.name;
    if (c.colour_type >= 0) {
      EXPECT_EQ(decoded->colour_type, c.colour_type) << c.name;
      EXPECT_EQ(decoded->bit_depth, c.bit_depth) << c.name;
    }
    const auto types = chunk_types(*encoded);
    // A valid file needs at least IHDR, one IDAT and IEND.
    ASSERT_GE(types.size(), 3u) << c.name;
    EXPECT_EQ(types.front(), "IHDR") << c.name;
    EXPECT_EQ(types.back(), "IEND") << c.name;
    for (const auto& type : types) {
      EXPECT_NE(std::find(kAllowedChunks.begin(), kAllowedChunks.end(), type), kAllowedChunks.end())
          << c.name << ": " << type;
    }
    if (c.colour_type >= 0) {
      // tRNS must appear exactly when the case expects a key or palette alpha.
      EXPECT_EQ(std::find(types.begin(), types.end(), "tRNS") != types.end(), c.trns) << c.name;
    }
  }
}

// Pictures large enough to be ranked at the cheaper level first, and finished in small pieces.
TEST(EncodePng, LargePicturesFinishedInPiecesDecodeToTheSamePixels) {
  const RasterImage textured_rgba = picture(PixelLayout::Rgba8, 300, 260, [](auto x, auto y, auto* p) {
    for (unsigned c = 0; c < 4; ++c) p[c] = textured(x, y, c);
  });
  // Channels change only every 7 columns and every 50 rows, with blue fixed at 9, giving few
  // colours over a large area.
  const RasterImage few_colours = picture(PixelLayout::Rgb8, 700, 500, [](auto x, auto y, auto* p) {
    p[0] = static_cast<std::uint8_t>((x / 7) * 20);
    p[1] = static_cast<std::uint8_t>((y / 50) * 20);
    p[2] = 9;
  });
  for (const RasterImage* image : {&textured_rgba, &few_colours}) {
    // Both piece sizes must decode to the same pixels and still beat the plain file.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{20000}}) {
      const auto encoded = encode_png_with(*image, opt::Settings{.final_piece_bytes = piece});
      ASSERT_TRUE(encoded.ok());
      expect_same_pixels(*encoded, *image, "pieces " + std::to_string(piece));
      EXPECT_LT(encoded->size(), write_plain_png(*image)->size());
    }
  }
}

// The plain writer maps each layout to its PNG colour type at depth 8 with no reduction: L8 to 0,
// La8 to 4, Rgb8 to 2 and Rgba8 to 6.
TEST(EncodePng, PlainPngKeepsTheLayoutAtEightBitsWithoutAncillaryChunks) {
  struct Case {
    PixelLayout layout;
    int colour_type;
  };
  for (const Case c :
       {Case{PixelLayout::L8, 0}, Case{PixelLayout::La8, 4}, Case{PixelLayout::Rgb8, 2}, Case{PixelLayout::Rgba8, 6}}) {
    const RasterImage image = picture(c.layout, 23, 19, [&](auto x, auto y, auto* p) {
      for (unsigned k = 0; k < channel_count(c.layout); ++k) p[k] = textured(x, y, k);
    });
    const auto plain = write_plain_png(image);
    ASSERT_TRUE(plain.ok());
    expect_same_pixels(*plain, image, "plain");
    const auto decoded = decode(*plain);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->colour_type, c.colour_type);
    EXPECT_EQ(decoded->bit_depth, 8);
    for (const auto& type : chunk_types(*plain))
      EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND") << type;
  }
}

// Each strategy on its own, at every filter stride (packed, 1 to 4 bytes), whichever one the
// optimiser would pick.
TEST(EncodePng, EveryFilterStrategyRoundTrips) {
  std::vector<RasterImage> images;
  images.push_back(
      picture(PixelLayout::L8, 21, 13, [](auto x, auto y, auto* p) { p[0] = noise(x, y, 1) & 1 ? 255 : 0; }));
  images.push_back(picture(PixelLayout::L8, 37, 29, [](auto x, auto y, auto* p) { p[0] = textured(x, y, 0); }));
  images.push_back(picture(PixelLayout::La8, 37, 29, [](auto x, auto y, auto* p) {
    p[0] = textured(x, y, 0);
    p[1] = textured(x, y, 1);
  }));
  images.push_back(picture(PixelLayout::Rgb8, 37, 29, [](auto x, auto y, auto* p) {
    for (unsigned c = 0; c < 3; ++c) p[c] = textured(x, y, c);
  }));
  images.push_back(picture(PixelLayout::Rgba8, 37, 29, [](auto x, auto y, auto* p) {
    for (unsigned c = 0; c < 4; ++c) p[c] = textured(x, y, c);
  }));
  for (std::size_t i = 0; i < images.size(); ++i) {
    // Starts from the raster as the optimiser sees it, before any reduction.
    auto view = opt::view_raster(images[i]);
    ASSERT_TRUE(view.has_value());
    opt::PngImage candidate = std::move(*view);
    if (i == 0) {  // 1-bit rows, the last byte partly used
      // 21 one-bit pixels need 3 bytes per row, with 5 bits of the last byte used. Pixel x goes to
      // byte x / 8 under mask 0x80 >> (x % 8); for x = 20 that is byte 2, mask 0x08.
      std::vector<std::uint8_t> packed(3 * 13);
      for (std::size_t y = 0; y < 13; ++y) {
        for (std::size_t x = 0; x < 21; ++x) {
          if (images[0].u8()[y * 21 + x] != 0) packed[y * 3 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
      }
      // The decoder scales a 1-bit value of 1 back to 255, so these rows decode to the same pixels
      // as the 0/255 source.
      candidate.bit_depth = 1;
      candidate.set_rows(std::move(packed));
    }
    for (const auto strategy : opt::kFilterStrategies) {
      const auto filtered = opt::filter_image(candidate, strategy);
      ASSERT_TRUE(filtered.has_value());
      const auto stream = opt::zlib_compress(*filtered, 6);
      ASSERT_TRUE(stream.has_value());
      // The file header comes from the candidate, so the header has to match the rows that were
      // filtered.
      const auto file = opt::write_png_file(candidate, *stream);
      ASSERT_TRUE(file.has_value());
      expect_same_pixels(*file, images[i],
                         "image " + std::to_string(i) + " strategy " + std::to_string(static_cast<int>(strategy)));
    }
  }
}

// The final stream compressed in pieces and joined must inflate to the very same bytes, whatever bit
// each piece's data ends on (stored pieces end on a byte boundary).
TEST(EncodePng, PiecewiseStreamsInflateToTheirData) {
  // A fixed seed makes the noise and text inputs the same on every run.
  std::mt19937 random(7);
  std::vector<std::pair<std::string, Bytes>> inputs;
  // All zeros compresses well, the noise hardly at all and the word list somewhere in between.
  inputs.emplace_back("zeros", Bytes(300000, 0));
  Bytes noisy(200000);
  for (auto& b : noisy) b = static_cast<std::uint8_t>(random());
  inputs.emplace_back("noise", noisy);
  Bytes text;
  const std::string words[] = {"pixel ", "filter ", "deflate ", "row ", "palette\n"};
  while (text.size() < 250000) {
    const std::string& w = words[random() % 5];
    text.insert(text.end(), w.begin(), w.end());
  }
  inputs.emplace_back("text", text);
  for (const auto& [name, data] : inputs) {
    // 4093 is a size that is neither a power of two nor aligned, so piece boundaries fall at
    // awkward offsets.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1000}, std::size_t{4093}, std::size_t{65536}}) {
      for (const int level : {1, 6, 11}) {
        const auto stream = opt::zlib_compress_pieces(data, level, piece, 0);
        ASSERT_TRUE(stream.has_value()) << name;
        // One spare byte, so a stream that inflates to more than the data fails either in
        // uncompress or in the comparison.
        Bytes back(data.size() + 1);
        uLongf size = back.size();
        // uncompress also verifies the zlib header and the Adler-32 checksum across the joined
        // pieces.
        ASSERT_EQ(uncompress(back.data(), &size, stream->data(), stream->size()), Z_OK) << name << " " << piece;
        back.resize(size);
        EXPECT_TRUE(back == data) << name << " piece " << piece << " level " << level;
      }
    }
  }
}

TEST(EncodePng, OptimiserFailureKeepsThePlainPng) {
  // Grey-valued RGB, so the default optimiser has a reduction to make.
  const RasterImage image =
      picture(PixelLayout::Rgb8, 40, 40, [](auto x, auto y, auto* p) { p[0] = p[1] = p[2] = textured(x, y, 0); });
  const auto plain = write_plain_png(image);
  ASSERT_TRUE(plain.ok());
  // No memory for a single trial: the optimiser gives up.
  const auto encoded = encode_png_with(image, opt::Settings{.memory_budget = 0});
  ASSERT_TRUE(encoded.ok());
  // Byte-for-byte the plain file, not merely the same pixels.
  EXPECT_EQ(*encoded, *plain);
  // Default settings do shrink this picture, so the equality above comes from the zero budget.
  EXPECT_LT(encode_png(image)->size(), plain->size());
}

TEST(EncodePng, UnusablePicturesFailAsEncodeFailed) {
  // 16-bit samples, which the PNG encoder refuses.
  RasterImage deep = std::move(RasterImage::allocate(PixelLayout::L16, 4, 4).value());
  RasterImage short_buffer = std::move(RasterImage::allocate(PixelLayout::Rgb8, 4, 4).value());
  // 47 of the 48 samples a 4x4 Rgb8 picture needs.
  short_buffer.u8().pop_back();
  RasterImage empty;
  empty.layout = PixelLayout::Rgb8;
  empty.samples = std::vector<std::uint8_t>{};
  // Each unusable picture must fail with a non-empty message rather than produce a file.
  for (const RasterImage* image : {&deep, &short_buffer, &empty}) {
    const auto encoded = encode_png(*image);
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().code, "encode_failed");
    EXPECT_FALSE(encoded.error().message.empty());
  }
  // Only the layout refusal has its message pinned.
  EXPECT_EQ(encode_png(deep).error().message, "Unexpected PNG pixel layout");
}

// Several batch workers and the preview optimise at once over the one shared pool.
TEST(EncodePng, ManyCallersShareThePool) {
  std::vector<RasterImage> images;
  for (std::uint32_t salt = 0; salt < 3; ++salt) {
    // Widths 120, 121 and 122, with the salt shifting which noise feeds each channel.
    images.push_back(picture(PixelLayout::Rgba8, 120 + salt, 90, [salt](auto x, auto y, auto* p) {
      for (unsigned c = 0; c < 4; ++c) p[c] = textured(x, y, c + salt);
    }));
  }
  std::vector<Bytes> expected;
  // Reference bytes come from plain single-threaded calls made before any caller thread starts.
  for (const auto& image : images) expected.push_back(encode_png(image).value());

  std::atomic<int> mismatches = 0;
  const Workers workers;
  std::vector<std::thread> callers;
  for (int t = 0; t < 12; ++t) {
    callers.emplace_back([&, t] {
      // Every caller thread holds the same Workers object for all of its rounds.
      const UsingWorkers on(workers);
      for (int round = 0; round < 3; ++round) {
        // k = (t + round) % 3 spreads the 36 encodes so that each picture is encoded by several
        // threads at once.
        const std::size_t k = static_cast<std::size_t>(t + round) % images.size();
        const auto encoded = encode_png(images[k]);
        if (!encoded.ok() || *encoded != expected[k]) ++mismatches;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(mismatches, 0);  // same bytes every time: the choice never depends on timing
  // The reference bytes must themselves decode to the source pictures.
  for (std::size_t k = 0; k < images.size(); ++k) expect_same_pixels(expected[k], images[k], "shared");
}

TEST(SplitPool, EveryTaskRunsOnceWithinItsLimitAndFailuresAreReported) {
  // Runs once with no workers and once with three, so the limit and the failure report must hold
  // in both.
  for (const std::size_t workers : {std::size_t{0}, std::size_t{3}}) {
    SplitPool pool(workers);
    std::atomic<int> running = 0, peak = 0;
    std::vector<std::atomic<int>> runs(50);
    // The test expects at most 2 of the 50 tasks to run at once.
    const bool ok = pool.run(runs.size(), 2, [&](std::size_t i) {
      const int now = ++running;
      int seen = peak.load();
      // On failure, compare_exchange_weak reloads seen; the loop ends once peak is at least now.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
      ++runs[i];
      // Holds each task long enough for tasks to overlap, so a broken limit would show in the
      // peak.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      --running;
      // Task 7 has already counted its run and left the running count before it throws. The
      // failure must then come back as false while every other task still runs.
      if (i == 7) throw std::runtime_error("trial failed");
    });
    EXPECT_FALSE(ok);
    EXPECT_LE(peak.load(), 2);
    // Exactly once each: the failure skips no remaining task and none runs twice.
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    // The same pool must still run tasks and report success after a failed run.
    EXPECT_TRUE(pool.run(4, 0, [](std::size_t) {}));
  }
}
