/*
 * Declares the quality search over any encoder, its wrapper for a raster image, and the result
 * type they share.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/types.hpp"

namespace fennow::engine {

struct TargetSearchResult {
  std::vector<std::uint8_t> bytes;
  std::uint8_t quality = 0;
  // True when bytes fit target_bytes; false means bytes holds the smallest miss, not a fit.
  bool met = false;
};

using QualityEncoder = std::function<Result<std::vector<std::uint8_t>>(std::uint8_t quality)>;

// Highest quality whose output fits target_bytes, by bisection over the encoder.
[[nodiscard]] Result<TargetSearchResult> search_target(const QualityEncoder& encode, std::uint8_t quality,
                                                       std::uint64_t target_bytes, const CancelProbe& is_cancelled);

// Runs search_target with encode_image for the given format as the encoder.
[[nodiscard]] Result<TargetSearchResult> encode_to_target(const RasterImage& image, EncodeFormat encoder,
                                                          std::uint8_t quality, std::uint64_t target_bytes,
                                                          const CancelProbe& is_cancelled);

}  // namespace fennow::engine
