/*
 * Decodes a JPEG through the shared path with default options: no CMYK deferral, no upright
 * placement.
 */
#include "decode/decoders.hpp"
#include "decode/jpeg_common.hpp"

namespace fennow::engine {

Result<DecoderOutput> decode_jpeg(const DecoderInput& input) { return jpeg::decode(input, {}); }

}  // namespace fennow::engine
