/*
 * Maps each InputFormat to its animation check and its decoder. The static_assert below proves
 * that row i holds format i, so codec_of can index the table directly by the enum's value.
 */
#include "decode/codecs.hpp"

#include <algorithm>
#include <array>

#include "decode/cmyk.hpp"
#include "decode/heic.hpp"

namespace fennow::engine {
namespace {

// In InputFormat order.
constexpr std::array<FormatCodec, 7> kCodecs = {{
    {InputFormat::Jpeg, nullptr, decode_jpeg_converting_cmyk},
    {InputFormat::Png, png_is_animated, decode_png},
    {InputFormat::Webp, webp_is_animated, decode_webp},
    {InputFormat::Bmp, nullptr, decode_bmp},
    {InputFormat::Tiff, nullptr, decode_tiff},
    {InputFormat::Gif, gif_is_animated, decode_gif},
    {InputFormat::Heic, nullptr, decode_heic},
}};

constexpr bool rows_in_format_order() {
  for (std::size_t i = 0; i < kCodecs.size(); ++i) {
    if (static_cast<std::size_t>(kCodecs[i].format) != i) return false;
  }
  return true;
}
static_assert(rows_in_format_order());

}  // namespace

const FormatCodec& codec_of(InputFormat format) noexcept {
  // A value past the end is clamped to the last row, so 9 would give index 6, the HEIC row.
  return kCodecs[std::min(static_cast<std::size_t>(format), kCodecs.size() - 1)];
}

}  // namespace fennow::engine
