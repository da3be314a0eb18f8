#pragma once
// The lossless optimiser: reductions, four filter strategies per candidate tried side by side on the
// engine's workers, and the winner recompressed with libdeflate at level 11.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/types.hpp"

namespace fennow::engine::png_optimize {

struct Settings {
  // Working buffers (filtered rows and compressed output) of the trials running at once; a picture
  // whose single trial needs more is not optimised.
  std::size_t memory_budget = 2 * kMaxAllocationBytes;
  // Image data this large and above is compressed at the final level in pieces of about this size,
  // side by side (0: always in one piece).
  std::size_t final_piece_bytes = std::size_t{2} << 20;
};

// The smallest PNG file found for the picture, holding only IHDR, PLTE, tRNS, IDAT and IEND; nothing
// when the picture cannot be optimised (layout, memory, any failure inside). Never throws.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> optimize_png(const RasterImage& image,
                                                                    const Settings& settings = {}) noexcept;

}  // namespace fennow::engine::png_optimize
