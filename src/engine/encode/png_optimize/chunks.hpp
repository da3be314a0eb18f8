#pragma once
// The optimised file: signature, IHDR, PLTE and tRNS where the image needs them, IDAT, IEND.
// Nothing else is written: no chunk of the plain PNG affects display beyond these.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encode/png_optimize/png_image.hpp"

namespace fennow::engine::png_optimize {

// The complete PNG file for the image's header fields and its zlib stream; nothing when it cannot be
// written (memory, or an image the format cannot describe).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> write_png_file(const PngImage& image,
                                                                      std::span<const std::uint8_t> zlib_stream);

// Bytes of the file besides the zlib stream: signature, IHDR, PLTE, tRNS and the chunk framing of one
// IDAT and IEND. Trials compare whole files, so a palette pays for its PLTE.
[[nodiscard]] std::size_t file_overhead(const PngImage& image) noexcept;

}  // namespace fennow::engine::png_optimize
