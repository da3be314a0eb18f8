// Placeholder until this step is built.
#include "encode/target_search.hpp"

namespace fennow::engine {
Result<TargetSearchResult> search_target(const QualityEncoder&, std::uint8_t, std::uint64_t, const CancelProbe&) { return make_error("encode_failed", "Not available yet"); }
Result<TargetSearchResult> encode_to_target(const RasterImage&, EncodeFormat, std::uint8_t, std::uint64_t, const CancelProbe&) { return make_error("encode_failed", "Not available yet"); }
}  // namespace fennow::engine
