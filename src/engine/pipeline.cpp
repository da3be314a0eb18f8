// Placeholder until this step is built.
#include "engine/engine.hpp"

namespace fennow::engine {
std::optional<Rgb8Color> parse_background(std::string_view) { return std::nullopt; }
Result<ProcessedImage> process_image(const std::filesystem::path&, const ProcessOptions&, const CancelProbe&) { return make_error("encode_failed", "Not available yet"); }
}  // namespace fennow::engine
