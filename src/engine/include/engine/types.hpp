#pragma once
// Values the engine exchanges with itself, the batch runner and the preview.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace fennow::engine {

using fennow::AppError;
using fennow::Result;
using fennow::Status;

// Largest pixel buffer any decoder or step may allocate.
inline constexpr std::size_t kMaxAllocationBytes = std::size_t{1} << 30;

enum class InputFormat : std::uint8_t { Jpeg, Png, Webp, Bmp, Tiff, Gif, Heic };

[[nodiscard]] std::string_view json_text(InputFormat format) noexcept;

struct FormatProbe {
  bool animated = false;
  std::optional<InputFormat> format;
  friend bool operator==(const FormatProbe&, const FormatProbe&) = default;
};

enum class EncodeFormat : std::uint8_t { Jpeg, Png, Webp };

[[nodiscard]] std::string_view extension(EncodeFormat format) noexcept;
[[nodiscard]] std::string_view media_type(EncodeFormat format) noexcept;

enum class PixelLayout : std::uint8_t { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };
enum class SampleType : std::uint8_t { U8, U16, F32 };

[[nodiscard]] constexpr unsigned channel_count(PixelLayout layout) noexcept {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::L16: return 1;
    case PixelLayout::La8:
    case PixelLayout::La16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F: return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F: return 4;
  }
  return 0;
}

[[nodiscard]] constexpr SampleType sample_type(PixelLayout layout) noexcept {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::La8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8: return SampleType::U8;
    case PixelLayout::L16:
    case PixelLayout::La16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16: return SampleType::U16;
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F: return SampleType::F32;
  }
  return SampleType::U8;
}

[[nodiscard]] constexpr bool has_alpha(PixelLayout layout) noexcept {
  const unsigned channels = channel_count(layout);
  return channels == 2 || channels == 4;
}

[[nodiscard]] constexpr std::size_t bytes_per_sample(SampleType type) noexcept {
  return type == SampleType::U8 ? 1 : type == SampleType::U16 ? 2 : 4;
}

// Sample count width × height × channels, when it fits the allocation limit; nothing otherwise.
[[nodiscard]] std::optional<std::size_t> checked_sample_count(std::uint64_t width, std::uint64_t height,
                                                              PixelLayout layout,
                                                              std::size_t max_bytes = kMaxAllocationBytes) noexcept;

// One picture in memory: rows top to bottom, channels interleaved, no row padding, straight alpha.
struct RasterImage {
  using Samples = std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>>;

  PixelLayout layout = PixelLayout::Rgb8;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Samples samples;

  // A zero-filled picture; decode_failed when its size is 0 or beyond the allocation limit.
  [[nodiscard]] static Result<RasterImage> allocate(PixelLayout layout, std::uint32_t width, std::uint32_t height,
                                                    std::size_t max_bytes = kMaxAllocationBytes);

  [[nodiscard]] unsigned channels() const noexcept { return channel_count(layout); }
  [[nodiscard]] std::size_t sample_count() const noexcept;

  template <class T>
  [[nodiscard]] std::vector<T>& data() {
    return std::get<std::vector<T>>(samples);
  }
  template <class T>
  [[nodiscard]] const std::vector<T>& data() const {
    return std::get<std::vector<T>>(samples);
  }
  [[nodiscard]] std::vector<std::uint8_t>& u8() { return data<std::uint8_t>(); }
  [[nodiscard]] const std::vector<std::uint8_t>& u8() const { return data<std::uint8_t>(); }
};

struct DecodedImage {
  RasterImage image;                              // upright, sRGB when colorConverted
  std::optional<std::vector<std::uint8_t>> exif;  // TIFF form, with or without an "Exif" prefix
  bool colorConverted = false;
  InputFormat format = InputFormat::Jpeg;
};

struct ProcessedImage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t sourceWidth = 0;
  std::uint32_t sourceHeight = 0;
  std::optional<std::uint8_t> qualityUsed;
  bool colorConverted = false;
  bool alphaFlattened = false;
  EncodeFormat encodeFormat = EncodeFormat::Jpeg;
  std::optional<bool> targetMet;
};

// Asked between steps; true once the caller wants this image abandoned. Never stored.
using CancelProbe = std::function<bool()>;

// cancelled "Processing cancelled" when the probe answers true.
[[nodiscard]] Status check_cancelled(const CancelProbe& is_cancelled);

[[nodiscard]] AppError cancelled_error();

}  // namespace fennow::engine
