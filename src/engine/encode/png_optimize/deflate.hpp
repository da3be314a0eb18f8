#pragma once
// zlib streams through libdeflate, whole buffer at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fennow::engine::png_optimize {

// libdeflate's level that the final image data is compressed at.
inline constexpr int kFinalDeflateLevel = 11;

// The zlib stream of data at the given libdeflate level; nothing when memory runs out.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> zlib_compress(std::span<const std::uint8_t> data, int level);

// Bytes an output buffer for zlib_compress may need at most (for memory planning).
[[nodiscard]] std::size_t zlib_bound(std::size_t size) noexcept;

}  // namespace fennow::engine::png_optimize
