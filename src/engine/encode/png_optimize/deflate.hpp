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

// The same stream made of pieces of about piece_bytes compressed side by side on the engine's workers
// (at most max_parallel at once, 0: no limit) and joined: each piece's last block loses its final flag
// and an empty stored block realigns to a byte boundary. Pieces depend only on the data size, never
// on the processor count, so the bytes are the same on every machine.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> zlib_compress_pieces(std::span<const std::uint8_t> data,
                                                                            int level, std::size_t piece_bytes,
                                                                            std::size_t max_parallel);

// Bytes an output buffer for zlib_compress may need at most (for memory planning).
[[nodiscard]] std::size_t zlib_bound(std::size_t size) noexcept;

}  // namespace fennow::engine::png_optimize
