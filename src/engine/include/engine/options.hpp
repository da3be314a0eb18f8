#pragma once
// Per-image options as the engine receives them (their JSON forms belong to the batch runner).

#include <cstdint>
#include <optional>
#include <string>

namespace fennow::engine {

enum class OutputFormat : std::uint8_t { Original, Jpeg, Png, Webp };
enum class MetadataPolicy : std::uint8_t { KeepAll, StripGps, StripAll };

struct ResizeMode {
  enum class Kind : std::uint8_t { None, LongEdge, Width, Height, Fit, Percent };
  Kind mode = Kind::None;
  std::uint32_t pixels = 0;  // longEdge, width, height
  std::uint32_t width = 0;   // fit
  std::uint32_t height = 0;  // fit
  float percent = 0.0f;      // percent (single precision, any JSON number)
  friend bool operator==(const ResizeMode&, const ResizeMode&) = default;
};

struct ProcessOptions {
  OutputFormat format = OutputFormat::Original;
  std::uint8_t quality = 80;
  std::optional<std::uint64_t> targetBytes;
  ResizeMode resize;
  MetadataPolicy metadata = MetadataPolicy::KeepAll;
  std::string background = "#ffffff";
  friend bool operator==(const ProcessOptions&, const ProcessOptions&) = default;
};

}  // namespace fennow::engine
