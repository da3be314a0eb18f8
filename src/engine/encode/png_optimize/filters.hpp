#pragma once
// Row filtering: the four whole-image strategies the optimiser tries.

#include <cstdint>
#include <optional>
#include <vector>

#include "encode/png_optimize/png_image.hpp"

namespace fennow::engine::png_optimize {

enum class FilterStrategy : std::uint8_t {
  None,     // every row unfiltered
  Sub,      // every row predicted from its left neighbour
  Entropy,  // per row, the filter whose bytes have the lowest Shannon entropy
  Bigrams,  // per row, the filter whose bytes hold the fewest distinct byte pairs
};

inline constexpr FilterStrategy kFilterStrategies[] = {FilterStrategy::None, FilterStrategy::Sub,
                                                       FilterStrategy::Entropy, FilterStrategy::Bigrams};

// The image data as it goes into the zlib stream: per row a filter type byte and the filtered bytes;
// nothing past the allocation limit.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> filter_image(const PngImage& image, FilterStrategy strategy);

// The same for rows first_row .. first_row + row_count - 1 alone (predicted from the row above them as
// in the whole image), appended to out.
[[nodiscard]] bool filter_rows(const PngImage& image, FilterStrategy strategy, std::size_t first_row,
                               std::size_t row_count, std::vector<std::uint8_t>& out);

}  // namespace fennow::engine::png_optimize
