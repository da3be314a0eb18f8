#pragma once
// The image engine's entry points: one input file in, one encoded output in memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/options.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

struct Rgb8Color {
  std::uint8_t red = 255, green = 255, blue = 255;
  friend bool operator==(const Rgb8Color&, const Rgb8Color&) = default;
};

// Detected kind and animation of a file; never fails.
[[nodiscard]] FormatProbe probe_format(const std::filesystem::path& path);

// Decodes an upright picture (sRGB where a profile asked for it) with its EXIF block.
[[nodiscard]] Result<DecodedImage> load_image(const std::filesystem::path& path);

// "#rrggbb" (white space trimmed) to a colour; nothing when malformed.
[[nodiscard]] std::optional<Rgb8Color> parse_background(std::string_view text);

// One input file to one encoded output, checking the probe between steps.
[[nodiscard]] Result<ProcessedImage> process_image(const std::filesystem::path& path, const ProcessOptions& options,
                                                   const CancelProbe& is_cancelled);

// The preview's "before" picture: the source, upright, shrunk to long_edge, as JPEG bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> render_before_preview(const std::filesystem::path& path,
                                                                      std::uint32_t long_edge);

// "data:" + media type + ";base64," + standard base64 without line breaks.
[[nodiscard]] std::string encode_data_url(std::string_view media_type, std::span<const std::uint8_t> bytes);

}  // namespace fennow::engine
