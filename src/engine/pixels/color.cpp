#include "pixels/color.hpp"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "pixels/lcms.hpp"
#include "pixels/pixels.hpp"
#include "platform/handles.hpp"

namespace fennow::engine {

namespace {

extern "C" void ignore_lcms_error(cmsContext, cmsUInt32Number, const char*) {}

void silence_lcms() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(ignore_lcms_error); });
}

// lcms hands the description out as wchar_t, 4 bytes on this platform; only ASCII matters here.
bool description_says_srgb(const Profile& profile) {
  static constexpr char kNoCode[3] = {0, 0, 0};
  const cmsUInt32Number bytes = cmsGetProfileInfo(profile.get(), cmsInfoDescription, kNoCode, kNoCode, nullptr, 0);
  if (bytes < sizeof(wchar_t)) return false;
  std::vector<wchar_t> units(bytes / sizeof(wchar_t));
  const auto capacity = static_cast<cmsUInt32Number>(units.size() * sizeof(wchar_t));
  if (cmsGetProfileInfo(profile.get(), cmsInfoDescription, kNoCode, kNoCode, units.data(), capacity) == 0) return false;
  std::string text;
  for (const wchar_t unit : units) {
    if (unit == 0) break;
    const auto code = static_cast<std::uint32_t>(unit);
    char c = code < 0x80 ? static_cast<char>(code) : '\x7f';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    text.push_back(c);
  }
  return text.find("srgb") != std::string::npos;
}

// 8-bit samples of `source` with `out_channels` channels each: the same channels, or grey repeated
// into red, green and blue.
template <class T>
void copy_to_8bit(const std::vector<T>& source, unsigned source_channels, std::uint8_t* out, unsigned out_channels) {
  const T* in = source.data();
  if (source_channels == out_channels) {
    for (std::size_t i = 0; i < source.size(); ++i) out[i] = to_8bit(in[i]);
    return;
  }
  const bool alpha = out_channels == 4;
  const std::size_t pixels = source.size() / source_channels;
  for (std::size_t i = 0; i < pixels; ++i, in += source_channels) {
    const std::uint8_t grey = to_8bit(in[0]);
    *out++ = grey;
    *out++ = grey;
    *out++ = grey;
    if (alpha) *out++ = to_8bit(in[1]);
  }
}

}  // namespace

Profile open_profile(std::span<const std::uint8_t> icc) {
  silence_lcms();
  if (icc.empty() || icc.size() > UINT32_MAX) return nullptr;
  return Profile(cmsOpenProfileFromMemTHR(nullptr, icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

Transform transform_to_srgb(const Profile& profile, cmsUInt32Number input, cmsUInt32Number output,
                            cmsUInt32Number flags) {
  const Profile srgb(cmsCreate_sRGBProfileTHR(nullptr));
  if (!srgb) return nullptr;
  return Transform(cmsCreateTransformTHR(nullptr, profile.get(), input, srgb.get(), output, INTENT_PERCEPTUAL, flags));
}

bool is_cmyk_profile(std::span<const std::uint8_t> icc) {
  const Profile profile = open_profile(icc);
  return profile && cmsGetColorSpace(profile.get()) == cmsSigCmykData;
}

namespace {

using GreyLevels = std::array<std::uint8_t, 256>;

// The grey that sRGB pictures hold: sRGB's transfer curve and white point.
Profile srgb_grey_profile() {
  static constexpr cmsFloat64Number kSrgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  static constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
  const platform::Handle<cmsToneCurve, cmsFreeToneCurve> curve(cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve));
  if (!curve) return nullptr;
  return Profile(cmsCreateGrayProfileTHR(nullptr, &kD65, curve.get()));
}

// Each 8-bit level of the grey profile as sRGB grey: one transform of all 256 levels gives
// lcms2's answer for every pixel, so colour channels can share it.
std::optional<GreyLevels> grey_levels_to_srgb(const Profile& profile) {
  const Profile target = srgb_grey_profile();
  if (!target) return std::nullopt;
  const Transform transform(
      cmsCreateTransformTHR(nullptr, profile.get(), TYPE_GRAY_8, target.get(), TYPE_GRAY_8, INTENT_PERCEPTUAL, 0));
  if (!transform) return std::nullopt;
  GreyLevels levels{};
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>(i);
  cmsDoTransform(transform.get(), levels.data(), levels.data(), static_cast<cmsUInt32Number>(levels.size()));
  return levels;
}

// What a profile asks of a picture: an RGB transform (RGB profiles that do not call themselves
// sRGB), a table of grey levels (grey profiles), or nothing.
struct SrgbConversion {
  Transform rgb;
  std::optional<GreyLevels> grey;
};

SrgbConversion conversion_to_srgb(std::span<const std::uint8_t> icc, bool alpha) {
  SrgbConversion conversion;
  const Profile profile = open_profile(icc);
  if (!profile) return conversion;
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
  if (space == cmsSigGrayData) {
    conversion.grey = grey_levels_to_srgb(profile);
  } else if (space == cmsSigRgbData && !description_says_srgb(profile)) {
    conversion.rgb = alpha ? transform_to_srgb(profile, TYPE_RGBA_8, TYPE_RGBA_8, cmsFLAGS_COPY_ALPHA)
                           : transform_to_srgb(profile, TYPE_RGB_8, TYPE_RGB_8, 0);
  }
  return conversion;
}

bool transform_in_place(const Transform& transform, RasterImage& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (pixels > UINT32_MAX) return false;
  std::uint8_t* data = image.u8().data();
  cmsDoTransform(transform.get(), data, data, static_cast<cmsUInt32Number>(pixels));
  return true;
}

// Grey levels through the table in every colour channel of an 8-bit picture, alpha untouched.
void apply_grey_levels(const GreyLevels& levels, RasterImage& image) {
  const unsigned channels = image.channels();
  const unsigned colour = has_alpha(image.layout) ? channels - 1 : channels;
  std::uint8_t* const data = image.u8().data();
  const std::size_t count = image.u8().size();
  for (std::size_t i = 0; i < count; i += channels) {
    for (unsigned c = 0; c < colour; ++c) data[i + c] = levels[data[i + c]];
  }
}

// A grey profile describes one channel: a picture in an RGB layout goes through it only when it is
// grey held in three channels (HEIC, floating-point grey TIFF); colour pixels are left alone, as
// lcms2 itself refuses them.
bool fits_grey_profile(const RasterImage& image) {
  const unsigned channels = image.channels();
  if (channels <= 2) return true;
  return std::visit(
      [channels](const auto& samples) {
        for (std::size_t i = 0; i + 2 < samples.size(); i += channels) {
          const std::uint8_t red = to_8bit(samples[i]);
          if (to_8bit(samples[i + 1]) != red || to_8bit(samples[i + 2]) != red) return false;
        }
        return true;
      },
      image.samples);
}

// The picture's 8-bit copy through the conversion: RGB profiles give RGB pictures, grey profiles
// keep the picture's own channels.
std::optional<RasterImage> converted_copy(const RasterImage& image, const SrgbConversion& conversion) {
  if (!conversion.rgb && !conversion.grey) return std::nullopt;
  if (conversion.grey && !fits_grey_profile(image)) return std::nullopt;
  const bool alpha = has_alpha(image.layout);
  const PixelLayout layout = conversion.grey ? layout_8bit(image.layout)
                             : alpha         ? PixelLayout::Rgba8
                                             : PixelLayout::Rgb8;
  auto copy = RasterImage::allocate(layout, image.width, image.height);
  if (!copy) return std::nullopt;
  std::uint8_t* const out = copy->u8().data();
  const unsigned channels = image.channels();
  const unsigned out_channels = copy->channels();
  std::visit([&](const auto& samples) { copy_to_8bit(samples, channels, out, out_channels); }, image.samples);
  if (conversion.grey) {
    apply_grey_levels(*conversion.grey, *copy);
  } else if (!transform_in_place(conversion.rgb, *copy)) {
    return std::nullopt;
  }
  return std::move(*copy);
}

}  // namespace

std::optional<RasterImage> convert_icc_to_srgb(const RasterImage& image, std::span<const std::uint8_t> icc) {
  try {
    return converted_copy(image, conversion_to_srgb(icc, has_alpha(image.layout)));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool convert_icc_to_srgb_in_place(RasterImage& image, std::span<const std::uint8_t> icc) {
  try {
    const SrgbConversion conversion = conversion_to_srgb(icc, has_alpha(image.layout));
    if (conversion.grey && sample_type(image.layout) == SampleType::U8) {
      if (!fits_grey_profile(image)) return false;
      apply_grey_levels(*conversion.grey, image);
      return true;
    }
    if (conversion.rgb && (image.layout == PixelLayout::Rgb8 || image.layout == PixelLayout::Rgba8)) {
      return transform_in_place(conversion.rgb, image);
    }
    auto copy = converted_copy(image, conversion);
    if (!copy) return false;
    image = std::move(*copy);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace fennow::engine
