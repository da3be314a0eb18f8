// Placeholder until this step is built.
#include "encode/encode.hpp"

namespace fennow::engine {
Result<std::vector<std::uint8_t>> encode_jpeg(const RasterImage&, std::uint8_t) { return make_error("encode_failed", "Not available yet"); }
}  // namespace fennow::engine
