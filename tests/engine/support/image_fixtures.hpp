#pragma once
// Small input files built in test code with the same libraries the engine reads them with, plus a
// temporary folder to put them in. Every builder is exact about what it writes, so tests can set
// one field (a chunk, a flag, a frame count) and see that field's effect.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/temp_dir.hpp"

namespace fennow::test_images {

using Bytes = std::vector<std::uint8_t>;

using fennow::test_support::TempDir;

Bytes read_file(const std::filesystem::path& path);

// Interleaved 8-bit samples where pixel (x, y) is distinct for every pixel of a small picture.
Bytes pattern(std::uint32_t width, std::uint32_t height, unsigned channels);

// The EXIF block (TIFF form, no "Exif\0\0") holding only IFD0 Orientation.
Bytes exif_with_orientation(std::uint16_t orientation);

// ---- JPEG ----
enum class JpegColor { Grey, Rgb, Cmyk, Ycck };
struct JpegShape {
  std::uint32_t width = 8;
  std::uint32_t height = 8;
  JpegColor color = JpegColor::Rgb;
  Bytes samples{};  // width × height × (1, 3 or 4); empty: pattern()
  int quality = 95;
  bool progressive = false;
  std::optional<Bytes> exif{};  // TIFF form; written as APP1 "Exif\0\0" + block
  std::optional<Bytes> icc{};   // written as ICC_PROFILE APP2 segments
};
Bytes make_jpeg(const JpegShape& shape);

// ---- PNG ----
struct PngShape {
  std::uint32_t width = 4;
  std::uint32_t height = 3;
  int color_type = 2;  // PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<std::uint16_t> samples{};     // per channel as stored (palette: indices); empty: a pattern
  std::vector<std::uint8_t> palette_rgb{};  // palette entries r,g,b
  std::vector<std::uint8_t> trns{};         // raw tRNS chunk payload
  std::optional<Bytes> icc{};
  std::optional<Bytes> exif_before_idat{};
  std::optional<Bytes> exif_after_idat{};
};
Bytes make_png(const PngShape& shape);
// A chunk (length, type, data, CRC).
Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data);
// The file with `chunk` inserted before the first chunk of type `before`.
Bytes insert_png_chunk(const Bytes& png, const Bytes& chunk, std::string_view before);

// ---- GIF ----
struct GifFrame {
  std::uint16_t left = 0, top = 0, width = 4, height = 3;
  bool interlaced = false;
  std::vector<std::uint8_t> indices{};  // width × height; empty: i % colours
  int transparent_index = -1;
};
struct GifShape {
  std::uint16_t screen_width = 4, screen_height = 3;
  std::vector<std::uint8_t> palette_rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};  // 4 colours
  bool global_palette = true;
  std::vector<GifFrame> frames = {GifFrame{}};
};
Bytes make_gif(const GifShape& shape);

// ---- WebP ----
Bytes make_webp(std::uint32_t width, std::uint32_t height, bool alpha, bool lossless, const Bytes& samples = {});
// The bare "VP8 "/"VP8L" (and "ALPH") chunks of a simple WebP file.
Bytes webp_image_chunks(const Bytes& simple_webp);
Bytes riff_chunk(std::string_view fourcc, std::span<const std::uint8_t> data);
struct WebpExtended {
  std::uint32_t canvas_width = 4, canvas_height = 3;
  bool animation_flag = false;
  bool alpha_flag = false;
  std::optional<Bytes> icc{}, exif{};
  Bytes image_chunks{};  // still image (no animation flag)
  struct Frame {
    std::uint32_t x = 0, y = 0, width = 4, height = 3;
    Bytes image_chunks{};
  };
  std::vector<Frame> frames{};  // ANMF frames (with the animation flag)
};
Bytes make_webp_extended(const WebpExtended& shape);

// ---- ICC profiles (lcms2) ----
// A wide-gamut (Adobe RGB primaries, gamma 2.2) RGB profile; no description when nullopt.
Bytes make_rgb_profile(std::optional<std::string> description);
Bytes make_grey_profile();  // gamma 2.2, D50
// A grey printing profile whose ink spreads: a dot of coverage a prints as a + gain × 4a(1 − a).
Bytes make_dot_gain_profile(double gain);
// A grey profile that opens but has no tone curve, so no transform can be made from it.
Bytes make_grey_profile_without_curve();
// A small CMYK output profile whose A2B0 table is the naive inverted-CMYK rendering.
Bytes make_cmyk_profile();

}  // namespace fennow::test_images
