// Placeholder until this step is built.
#include "engine/engine.hpp"

namespace fennow::engine {
Result<std::vector<std::uint8_t>> render_before_preview(const std::filesystem::path&, std::uint32_t) { return make_error("decode_failed", "Not available yet"); }
std::string encode_data_url(std::string_view, std::span<const std::uint8_t>) { return {}; }
}  // namespace fennow::engine
