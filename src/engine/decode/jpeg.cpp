// Placeholder until this step is built.
#include "decode/decoders.hpp"

namespace fennow::engine {
Result<DecoderOutput> decode_jpeg(std::span<const std::uint8_t>) { return make_error("decode_failed", "Not available yet"); }
}  // namespace fennow::engine
