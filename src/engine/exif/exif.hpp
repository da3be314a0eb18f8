#pragma once
// EXIF blocks: a lenient orientation read for decoders, the strict rebuild by metadata policy, and
// embedding into JPEG, PNG and WebP files. Untrusted bytes: nothing here fails or throws.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/options.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

// What a JPEG's APP1 segment puts before the TIFF-form block; other carriers may hold it too.
inline constexpr std::array<std::uint8_t, 6> kExifPrefix{'E', 'x', 'i', 'f', 0, 0};

[[nodiscard]] inline bool has_exif_prefix(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() >= kExifPrefix.size() && std::equal(kExifPrefix.begin(), kExifPrefix.end(), bytes.begin());
}

// IFD0 Orientation (1..8) of a TIFF-form block, with or without kExifPrefix; nothing when absent or unreadable.
[[nodiscard]] std::optional<std::uint16_t> read_orientation(std::span<const std::uint8_t> block);

// The block rebuilt for the policy (orientation 1, no thumbnail, no size tags), or nothing. A maker note
// is written where it was, or moved with its inner offsets corrected where its layout is known.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> rebuild_exif(MetadataPolicy policy,
                                                                    std::span<const std::uint8_t> block);

// The encoded file with the block inserted, or the file unchanged when it cannot be handled.
[[nodiscard]] std::vector<std::uint8_t> embed_exif(std::vector<std::uint8_t> file, std::span<const std::uint8_t> block);

// Bytes that embed_exif adds to a file of this encoder that carries no EXIF yet (framing included), so
// that a size budget can leave room for the block before encoding. Exact for JPEG and PNG; for WebP it
// counts the VP8X chunk a simple file gains, so a file that already is extended grows 18 bytes less.
// 0 when embed_exif would not embed a block that large.
[[nodiscard]] std::size_t exif_embedding_overhead(EncodeFormat encoder, std::span<const std::uint8_t> block);

}  // namespace fennow::engine
