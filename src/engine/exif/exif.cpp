// Placeholder until this step is built.
#include "exif/exif.hpp"

namespace fennow::engine {
// Each function here ignores the block it is given. It reports no orientation and no rebuilt
// block, returns the file as it was, and adds nothing to a size budget.
std::optional<std::uint16_t> read_orientation(std::span<const std::uint8_t>) { return std::nullopt; }
std::optional<std::vector<std::uint8_t>> rebuild_exif(MetadataPolicy, std::span<const std::uint8_t>) { return std::nullopt; }
std::vector<std::uint8_t> embed_exif(std::vector<std::uint8_t> file, std::span<const std::uint8_t>) { return file; }
std::size_t exif_embedding_overhead(EncodeFormat, std::span<const std::uint8_t>) { return 0; }
}  // namespace fennow::engine
