// Placeholder until the container editors land.
#include "exif/exif.hpp"

namespace fennow::engine {
std::vector<std::uint8_t> embed_exif(std::vector<std::uint8_t> file, std::span<const std::uint8_t>) { return file; }
std::size_t exif_embedding_overhead(EncodeFormat, std::span<const std::uint8_t>) { return 0; }
}  // namespace fennow::engine
