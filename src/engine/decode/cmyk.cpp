/*
 * Decodes JPEGs whose pixels are CMYK or YCCK and that carry a CMYK ICC profile by taking
 * libjpeg's raw samples and sending them through a Little CMS transform to sRGB, a batch of rows
 * at a time. decode_jpeg_converting_cmyk first runs the ordinary JPEG decoder asking it to defer
 * such files, then tries decode_cmyk_jpeg. decode_cmyk_jpeg opens the file twice: once in
 * read_cmyk_header to check the colour space and size, and once to read the pixels. Every failure
 * there yields no image, and the caller then decodes the file again with libjpeg's own rendering.
 */
#include "decode/cmyk.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "decode/jpeg_common.hpp"
#include "pixels/lcms.hpp"

namespace fennow::engine {

namespace {

// The CMYK pass keeps to the sizes ordinary JPEG decoders accept.
constexpr std::uint32_t kMaxCmykSide = 16384;
// Rows per read_rows call; the batch buffer holds width × 4 × 16 bytes, so 1 MiB at the widest
// side of 16384.
constexpr JDIMENSION kRowsPerBatch = 16;

// Rounds, clamps to 0..255, then inverts so that 255 means no ink: 300.4 gives 300, then 255, then
// 0; -3.6 gives -4, then 0, then 255.
std::uint8_t inverted_channel(float value) {
  const float rounded = std::round(value);  // halves away from zero
  const float clamped = std::clamp(rounded, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(255 - static_cast<int>(clamped));
}

struct CmykHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::optional<CmykHeader> read_cmyk_header(const DecoderInput& input) {
  jpeg::Decompressor decompressor(input);
  if (!decompressor.created() || !decompressor.read_header()) return std::nullopt;
  const jpeg_decompress_struct* info = decompressor.info();
  if (info->jpeg_color_space != JCS_CMYK && info->jpeg_color_space != JCS_YCCK) return std::nullopt;
  if (info->image_width == 0 || info->image_height == 0 || info->image_width > kMaxCmykSide ||
      info->image_height > kMaxCmykSide) {
    return std::nullopt;
  }
  return CmykHeader{info->image_width, info->image_height};
}

}  // namespace

// Uses the JFIF YCbCr-to-RGB coefficients and inverts each result, leaving the K byte as it is; a
// trailing group shorter than 4 bytes is not touched. For example, Y=128, Cb=128, Cr=128 gives 128
// on every channel, stored as 127.
void ycck_to_inverted_cmyk(std::span<std::uint8_t> pixels) noexcept {
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    const float y = pixels[i];
    const float cb = static_cast<float>(pixels[i + 1]) - 128.0f;
    const float cr = static_cast<float>(pixels[i + 2]) - 128.0f;
    const float red = y + 1.402f * cr;
    const float green = y - 0.344136f * cb - 0.714136f * cr;
    const float blue = y + 1.772f * cb;
    pixels[i] = inverted_channel(red);
    pixels[i + 1] = inverted_channel(green);
    pixels[i + 2] = inverted_channel(blue);
  }
}

std::optional<RasterImage> decode_cmyk_jpeg(const DecoderInput& input, std::span<const std::uint8_t> icc) {
  try {
    const auto header = read_cmyk_header(input);
    if (!header) return std::nullopt;
    const Profile profile = open_profile(icc);
    if (!profile) return std::nullopt;
    // The reversed CMYK input type takes samples where 255 means no ink, which is the form
    // ycck_to_inverted_cmyk produces.
    const Transform transform = transform_to_srgb(profile, TYPE_CMYK_8_REV, TYPE_RGB_8, 0);
    if (!transform) return std::nullopt;

    // A fresh decompressor, because the one in read_cmyk_header was used only for the header and
    // is gone.
    jpeg::Decompressor decompressor(input);
    if (!decompressor.created() || !decompressor.read_header()) return std::nullopt;
    jpeg_decompress_struct* info = decompressor.info();
    const bool ycck = info->jpeg_color_space == JCS_YCCK;
    if (!ycck && info->jpeg_color_space != JCS_CMYK) return std::nullopt;
    info->out_color_space = info->jpeg_color_space;  // raw samples, no conversion by libjpeg
    auto image =
        RasterImage::allocate(PixelLayout::Rgb8, header->width, header->height, input.limits().max_allocation_bytes);
    if (!image) return std::nullopt;
    if (!decompressor.start()) return std::nullopt;
    // The batch buffer and the row offsets into the image assume exactly these dimensions and four
    // samples per pixel.
    if (info->output_width != header->width || info->output_height != header->height || info->output_components != 4) {
      return std::nullopt;
    }

    // Rows go through the transform in small batches: the same pixels as one call over a whole
    // CMYK buffer, without holding that buffer.
    const std::size_t width = header->width;
    std::vector<std::uint8_t> cmyk(width * 4 * kRowsPerBatch);
    std::array<JSAMPROW, kRowsPerBatch> rows{};
    for (JDIMENSION i = 0; i < kRowsPerBatch; ++i) rows[i] = cmyk.data() + std::size_t{i} * width * 4;
    std::uint8_t* const out = image->u8().data();
    while (info->output_scanline < info->output_height) {
      const JDIMENSION first = info->output_scanline;
      const JDIMENSION count = std::min<JDIMENSION>(kRowsPerBatch, info->output_height - first);
      JDIMENSION read = 0;
      // A call that delivers no rows is refused; otherwise the loop would never advance.
      if (!decompressor.read_rows(rows.data(), count, &read) || read == 0) return std::nullopt;
      const std::size_t pixels = std::size_t{read} * width;
      if (ycck) ycck_to_inverted_cmyk(std::span(cmyk).first(pixels * 4));
      // Each batch lands at its first row, at 3 bytes per output pixel.
      cmsDoTransform(transform.get(), cmyk.data(), out + std::size_t{first} * width * 3,
                     static_cast<cmsUInt32Number>(pixels));
    }
    if (jpeg::picture_truncated(decompressor)) return std::nullopt;
    return std::move(*image);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

Result<DecoderOutput> decode_jpeg_converting_cmyk(const DecoderInput& input) {
  auto output = jpeg::decode(input, {.defer_cmyk_with_profile = true, .upright = true});
  // A width of 0 marks a deferred CMYK file; errors and every other JPEG are returned as they are.
  if (!output || output->image.width != 0) return output;
  if (auto converted = decode_cmyk_jpeg(input, *output->icc)) {
    output->image = std::move(*converted);
    output->color_converted = true;
    return output;
  }
  // Decodes the file again without deferring, so libjpeg renders it itself.
  return jpeg::decode(input, {.upright = true});
}

}  // namespace fennow::engine
