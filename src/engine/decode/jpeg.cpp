#include "decode/decoders.hpp"
#include "decode/jpeg_common.hpp"

namespace fennow::engine {

Result<DecoderOutput> decode_jpeg(std::span<const std::uint8_t> file) { return jpeg::decode(file, {}); }

}  // namespace fennow::engine
