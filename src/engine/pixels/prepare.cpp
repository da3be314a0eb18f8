/*
 * Prepares a picture for an encoder: it reduces the samples to 8 bits, checks whether any alpha
 * value is below opaque, and picks the layout that encoder gets. For JPEG, transparency is blended
 * onto a background colour; otherwise the channels are copied into the target layout. Every loop
 * reads only as many pixels as the buffer really holds.
 */
#include "pixels/prepare.hpp"

#include <algorithm>
#include <utility>

#include "pixels/pixels.hpp"

namespace fennow::engine {

namespace {

// Pixels actually present, so a picture whose buffer disagrees with its size is never read past its end.
std::size_t pixel_count(const RasterImage& image, std::size_t samples) {
  const std::size_t channels = image.channels();
  const std::size_t declared = static_cast<std::size_t>(image.width) * image.height;
  // A zero-channel layout gives zero pixels instead of dividing by zero.
  return std::min(declared, channels == 0 ? 0 : samples / channels);
}

template <class T>
bool any_alpha_below_opaque(const std::vector<T>& samples, std::size_t pixels, unsigned channels) {
  // The alpha sample is the last one of each pixel, so it is read with a stride of `channels`.
  const T* alpha = samples.data() + (channels - 1);
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    // Blocks without an early exit inside let the compiler keep the scan branch-free.
    constexpr std::size_t kBlock = 256;
    std::size_t i = 0;
    for (; i + kBlock <= pixels; i += kBlock) {
      std::uint8_t all = 255;
      const std::uint8_t* a = alpha + i * channels;
      // ANDing the block's alpha bytes leaves 255 only when every one of them is 255.
      for (std::size_t j = 0; j < kBlock; ++j) all &= a[j * channels];
      if (all != 255) return true;
    }
    for (; i < pixels; ++i)
      if (alpha[i * channels] != 255) return true;
    return false;
  } else {
    for (std::size_t i = 0; i < pixels; ++i)
      if (to_8bit(alpha[i * channels]) != 255) return true;
    return false;
  }
}

RasterImage with_samples(const RasterImage& like, PixelLayout layout, std::vector<std::uint8_t> samples) {
  RasterImage image;
  image.layout = layout;
  image.width = like.width;
  image.height = like.height;
  image.samples = std::move(samples);
  return image;
}

// 8-bit grey or colour, with or without alpha, to the target layout by plain channel conversion.
RasterImage convert(const RasterImage& image, PixelLayout target) {
  const std::vector<std::uint8_t>& in = image.u8();
  const unsigned from = image.channels();
  const unsigned to = channel_count(target);
  const std::size_t pixels = pixel_count(image, in.size());
  std::vector<std::uint8_t> out(pixels * to);
  const std::uint8_t* s = in.data();
  std::uint8_t* d = out.data();
  // One or two channels are grey, with alpha second. Colour sources only ever get a three- or
  // four-channel target from prepare_for_encoder.
  const bool grey = from <= 2;
  for (std::size_t i = 0; i < pixels; ++i, s += from, d += to) {
    if (grey) {
      for (unsigned c = 0; c < std::min(to, 3u); ++c) d[c] = s[0];
      // A missing alpha is filled as opaque (255).
      if (to == 2 || to == 4) d[to - 1] = from == 2 ? s[1] : 255;
    } else {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      if (to == 4) d[3] = from == 4 ? s[3] : 255;
    }
  }
  return with_samples(image, target, std::move(out));
}

// out = (c × a + (255 − a) × b + 127) / 255 per channel: a = 255 keeps c, a = 0 gives b exactly.
RasterImage flatten(const RasterImage& image, Rgb8Color background) {
  const std::vector<std::uint8_t>& in = image.u8();
  const unsigned from = image.channels();
  const std::size_t pixels = pixel_count(image, in.size());
  std::vector<std::uint8_t> out(pixels * 3);
  const std::uint32_t bg[3] = {background.red, background.green, background.blue};
  const std::uint8_t* s = in.data();
  std::uint8_t* d = out.data();
  for (std::size_t i = 0; i < pixels; ++i, s += from, d += 3) {
    // The alpha sample sits last, for both La8 and Rgba8.
    const std::uint32_t a = s[from - 1];
    for (unsigned c = 0; c < 3; ++c) {
      const std::uint32_t value = from == 2 ? s[0] : s[c];
      // For example, c = 200, a = 128 on black gives (25600 + 127) / 255 = 100.
      d[c] = static_cast<std::uint8_t>((value * a + (255 - a) * bg[c] + 127) / 255);
    }
  }
  return with_samples(image, PixelLayout::Rgb8, std::move(out));
}

}  // namespace

bool has_transparency(const RasterImage& image) {
  if (!has_alpha(image.layout)) return false;
  const unsigned channels = image.channels();
  return std::visit(
      [&](const auto& samples) {
        return any_alpha_below_opaque(samples, pixel_count(image, samples.size()), channels);
      },
      image.samples);
}

RasterImage prepare_for_encoder(RasterImage image, EncodeFormat encoder, Rgb8Color background) {
  // Only 8-bit grey stays grey; deeper grey pictures are treated as colour.
  const bool grey = image.layout == PixelLayout::L8 || image.layout == PixelLayout::La8;
  image = reduce_to_8bit(std::move(image));
  // The check runs after the reduction, so only the 8-bit block scan is used here.
  const bool transparent = has_transparency(image);

  PixelLayout target = PixelLayout::Rgb8;
  if (transparent) {
    if (encoder == EncodeFormat::Jpeg) return flatten(image, background);
    // Grey alpha survives only for PNG. Every other encoder gets RGBA.
    target = grey && encoder == EncodeFormat::Png ? PixelLayout::La8 : PixelLayout::Rgba8;
  } else if (grey && encoder != EncodeFormat::Webp) {
    target = PixelLayout::L8;
  }
  // Returning early avoids a copy when the layout already matches.
  if (image.layout == target) return image;
  return convert(image, target);
}

}  // namespace fennow::engine
