/*
 * Brings pictures into sRGB with Little CMS. CMYK and YCCK JPEGs are decoded by libjpeg as raw
 * four-channel samples: YCCK rows become inverted CMYK, then row batches are transformed into a
 * new RGB8 picture. RGB pictures whose ICC profile does not describe itself as sRGB are copied
 * into 8-bit RGB or RGBA and transformed in place. Profiles and transforms are held in unique_ptr
 * with lcms deleters, so every early return frees them. Allocation failures caught in the public
 * functions end as nullopt or false.
 */
#include "color.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "decode/jpeg_common.hpp"
#include "decode/picture_common.hpp"
#include "pixels.hpp"

namespace fennow::engine {

namespace {

// The CMYK pass keeps to the sizes ordinary JPEG decoders accept.
constexpr std::uint32_t kMaxCmykSide = 16384;
// Rows per read_rows call. The scratch buffer is width*4*16 bytes, so a 4000-wide picture needs
// 256,000 bytes.
constexpr JDIMENSION kRowsPerBatch = 16;

// This deleter lets unique_ptr<void> close the profile through lcms.
struct ProfileCloser {
  void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
struct TransformDeleter {
  void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

// This handler discards lcms messages, so failures show only as null handles.
extern "C" void ignore_lcms_error(cmsContext, cmsUInt32Number, const char*) {}

void silence_lcms() {
  static std::once_flag once;
  // The handler is process-wide, and call_once installs it once even when threads open profiles
  // together.
  std::call_once(once, [] { cmsSetLogErrorHandler(ignore_lcms_error); });
}

Profile open_profile(std::span<const std::uint8_t> icc) {
  silence_lcms();
  // The byte count must fit cmsUInt32Number. An empty profile gives no handle.
  if (icc.empty() || icc.size() > UINT32_MAX) return nullptr;
  return Profile(cmsOpenProfileFromMemTHR(nullptr, icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

// A transform from `profile` to the built-in sRGB; the sRGB profile goes as soon as it exists.
Transform transform_to_srgb(const Profile& profile, cmsUInt32Number input, cmsUInt32Number output, cmsUInt32Number flags) {
  const Profile srgb(cmsCreate_sRGBProfileTHR(nullptr));
  if (!srgb) return nullptr;
  return Transform(cmsCreateTransformTHR(nullptr, profile.get(), input, srgb.get(), output, INTENT_PERCEPTUAL, flags));
}

// lcms hands the description out as wchar_t, 4 bytes on this platform; only ASCII matters here.
bool description_says_srgb(const Profile& profile) {
  static constexpr char kNoCode[3] = {0, 0, 0};
  // A null buffer asks only for the size in bytes.
  const cmsUInt32Number bytes = cmsGetProfileInfo(profile.get(), cmsInfoDescription, kNoCode, kNoCode, nullptr, 0);
  // Fewer bytes than one wchar_t means there is no description to read.
  if (bytes < sizeof(wchar_t)) return false;
  std::vector<wchar_t> units(bytes / sizeof(wchar_t));
  const auto capacity = static_cast<cmsUInt32Number>(units.size() * sizeof(wchar_t));
  if (cmsGetProfileInfo(profile.get(), cmsInfoDescription, kNoCode, kNoCode, units.data(), capacity) == 0) return false;
  std::string text;
  for (const wchar_t unit : units) {
    if (unit == 0) break;
    const auto code = static_cast<std::uint32_t>(unit);
    // Units outside ASCII become 0x7f so they never match. Upper case is folded, so "sRGB
    // IEC61966-2.1" matches "srgb".
    char c = code < 0x80 ? static_cast<char>(code) : '\x7f';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    text.push_back(c);
  }
  return text.find("srgb") != std::string::npos;
}

template <class T>
void copy_to_8bit(const std::vector<T>& source, unsigned source_channels, std::uint8_t* out, bool alpha) {
  const T* in = source.data();
  const std::size_t pixels = source.size() / source_channels;
  for (std::size_t i = 0; i < pixels; ++i, in += source_channels) {
    if (source_channels <= 2) {
      const std::uint8_t grey = to_8bit(in[0]);
      *out++ = grey;
      *out++ = grey;
      *out++ = grey;
      if (alpha) *out++ = to_8bit(in[1]);
    } else {
      *out++ = to_8bit(in[0]);
      *out++ = to_8bit(in[1]);
      *out++ = to_8bit(in[2]);
      if (alpha) *out++ = to_8bit(in[3]);
    }
  }
}

std::uint8_t inverted_channel(float value) {
  // For example, 254.5 rounds to 255 and gives 0, while -3 clamps to 0 and gives 255.
  const float rounded = std::round(value);  // halves away from zero
  const float clamped = std::clamp(rounded, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(255 - static_cast<int>(clamped));
}

struct CmykHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::optional<CmykHeader> read_cmyk_header(std::span<const std::uint8_t> file) {
  jpeg::Decompressor decompressor(file);
  if (!decompressor.created() || !decompressor.read_header()) return std::nullopt;
  const jpeg_decompress_struct* info = decompressor.info();
  if (info->jpeg_color_space != JCS_CMYK && info->jpeg_color_space != JCS_YCCK) return std::nullopt;
  // Both sides must be between 1 and 16384, so at most 16384*16384 pixels are allocated.
  if (info->image_width == 0 || info->image_height == 0 || info->image_width > kMaxCmykSide ||
      info->image_height > kMaxCmykSide) {
    return std::nullopt;
  }
  return CmykHeader{info->image_width, info->image_height};
}

}  // namespace

void ycck_to_inverted_cmyk(std::span<std::uint8_t> pixels) noexcept {
  // Only whole four-byte pixels are converted. Byte 3, the K channel, is kept as it is.
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    const float y = pixels[i];
    const float cb = static_cast<float>(pixels[i + 1]) - 128.0f;
    // Example: y=128 with cb=cr=128 gives 128 for red, green and blue, and each is stored inverted
    // as 127.
    const float cr = static_cast<float>(pixels[i + 2]) - 128.0f;
    const float red = y + 1.402f * cr;
    const float green = y - 0.344136f * cb - 0.714136f * cr;
    const float blue = y + 1.772f * cb;
    pixels[i] = inverted_channel(red);
    pixels[i + 1] = inverted_channel(green);
    pixels[i + 2] = inverted_channel(blue);
  }
}

bool is_cmyk_profile(std::span<const std::uint8_t> icc) {
  const Profile profile = open_profile(icc);
  return profile && cmsGetColorSpace(profile.get()) == cmsSigCmykData;
}

std::optional<RasterImage> decode_cmyk_jpeg(std::span<const std::uint8_t> file, std::span<const std::uint8_t> icc) {
  try {
    const auto header = read_cmyk_header(file);
    if (!header) return std::nullopt;
    const Profile profile = open_profile(icc);
    if (!profile) return std::nullopt;
    // The _REV input type reads every byte as inverted, matching both the raw CMYK samples and the
    // output of ycck_to_inverted_cmyk.
    const Transform transform = transform_to_srgb(profile, TYPE_CMYK_8_REV, TYPE_RGB_8, 0);
    if (!transform) return std::nullopt;

    // This is a fresh decompressor for the actual decode, so the header is read and checked again.
    jpeg::Decompressor decompressor(file);
    if (!decompressor.created() || !decompressor.read_header()) return std::nullopt;
    jpeg_decompress_struct* info = decompressor.info();
    const bool ycck = info->jpeg_color_space == JCS_YCCK;
    if (!ycck && info->jpeg_color_space != JCS_CMYK) return std::nullopt;
    // Asking for the source colour space makes libjpeg hand over four raw channels per pixel.
    info->out_color_space = info->jpeg_color_space;  // raw samples, no conversion by libjpeg
    auto image = allocate_picture(PixelLayout::Rgb8, header->width, header->height);
    if (!image) return std::nullopt;
    if (!decompressor.start()) return std::nullopt;
    // This check ensures the buffers, sized from the first header, fit what libjpeg will produce.
    if (info->output_width != header->width || info->output_height != header->height || info->output_components != 4) {
      return std::nullopt;
    }

    // Rows go through the transform in small batches: the same pixels as one call over a whole
    // CMYK buffer, without holding that buffer.
    const std::size_t width = header->width;
    std::vector<std::uint8_t> cmyk(width * 4 * kRowsPerBatch);
    std::array<JSAMPROW, kRowsPerBatch> rows{};
    // The row pointers stay fixed into the scratch buffer for the whole decode.
    for (JDIMENSION i = 0; i < kRowsPerBatch; ++i) rows[i] = cmyk.data() + std::size_t{i} * width * 4;
    std::uint8_t* const out = image->u8().data();
    while (info->output_scanline < info->output_height) {
      const JDIMENSION first = info->output_scanline;
      // The last batch may be shorter. For example, a height of 50 reads 16, 16, 16 and then 2
      // rows.
      const JDIMENSION count = std::min<JDIMENSION>(kRowsPerBatch, info->output_height - first);
      JDIMENSION read = 0;
      // A read that returns no rows fails the decode instead of looping forever.
      if (!decompressor.read_rows(rows.data(), count, &read) || read == 0) return std::nullopt;
      const std::size_t pixels = std::size_t{read} * width;
      if (ycck) ycck_to_inverted_cmyk(std::span(cmyk).first(pixels * 4));
      // Each output row takes width*3 bytes, starting at the first scanline of this batch. Only
      // the rows actually read are transformed.
      cmsDoTransform(transform.get(), cmyk.data(), out + std::size_t{first} * width * 3, static_cast<cmsUInt32Number>(pixels));
    }
    // Truncated JPEG data fails the whole picture instead of returning it partly filled.
    if (jpeg::picture_truncated(decompressor)) return std::nullopt;
    return std::move(*image);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace {

// The transform for an RGB profile that does not call itself sRGB; nothing otherwise.
Transform rgb_transform_to_srgb(std::span<const std::uint8_t> icc, bool alpha) {
  const Profile profile = open_profile(icc);
  // Grey, CMYK and unreadable profiles give no transform.
  if (!profile || cmsGetColorSpace(profile.get()) != cmsSigRgbData) return nullptr;
  if (description_says_srgb(profile)) return nullptr;
  // With alpha, cmsFLAGS_COPY_ALPHA passes the fourth byte through unchanged.
  return alpha ? transform_to_srgb(profile, TYPE_RGBA_8, TYPE_RGBA_8, cmsFLAGS_COPY_ALPHA)
               : transform_to_srgb(profile, TYPE_RGB_8, TYPE_RGB_8, 0);
}

bool transform_in_place(const Transform& transform, RasterImage& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  // The pixel count for cmsDoTransform is 32-bit, so larger pictures are refused.
  if (pixels > UINT32_MAX) return false;
  std::uint8_t* data = image.u8().data();
  // Input and output are the same buffer, which works here because both formats have the same
  // bytes per pixel.
  cmsDoTransform(transform.get(), data, data, static_cast<cmsUInt32Number>(pixels));
  return true;
}

}  // namespace

std::optional<RasterImage> convert_icc_to_srgb(const RasterImage& image, std::span<const std::uint8_t> icc) {
  try {
    const bool alpha = has_alpha(image.layout);
    const Transform transform = rgb_transform_to_srgb(icc, alpha);
    if (!transform) return std::nullopt;
    // The copy is always 8-bit, since the transforms are built only for 8-bit RGB or RGBA.
    auto copy = allocate_picture(alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8, image.width, image.height);
    if (!copy) return std::nullopt;
    std::uint8_t* const out = copy->u8().data();
    const unsigned channels = image.channels();
    std::visit([&](const auto& samples) { copy_to_8bit(samples, channels, out, alpha); }, image.samples);
    if (!transform_in_place(transform, *copy)) return std::nullopt;
    return std::move(*copy);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool convert_icc_to_srgb_in_place(RasterImage& image, std::span<const std::uint8_t> icc) {
  // Only 8-bit RGB layouts can be changed in place. Other layouts go through convert_icc_to_srgb.
  if (image.layout != PixelLayout::Rgb8 && image.layout != PixelLayout::Rgba8) return false;
  try {
    const Transform transform = rgb_transform_to_srgb(icc, image.layout == PixelLayout::Rgba8);
    return transform && transform_in_place(transform, image);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace fennow::engine
