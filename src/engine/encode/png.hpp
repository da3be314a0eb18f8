#pragma once
// The PNG encoder's two stages, reachable one by one for the tests and the benchmark.

#include <cstdint>
#include <vector>

#include "encode/png_optimize/optimize.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

// The plain PNG: libpng at its fast deflate setting with adaptive row filters, bit depth 8, colour type
// from the layout, no ancillary chunk. encode_failed with libpng's text when it fails.
[[nodiscard]] Result<std::vector<std::uint8_t>> write_plain_png(const RasterImage& image);

// encode_png with the optimiser's settings given.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_png_with(const RasterImage& image,
                                                                const png_optimize::Settings& settings);

}  // namespace fennow::engine
