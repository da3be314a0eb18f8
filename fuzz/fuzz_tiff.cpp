// Arbitrary bytes through the TIFF decoder: a picture or decode_failed, never a crash, and a picture
// always holds exactly width x height x channels samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decoder_contract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_decoder_contract(fennow::engine::decode_tiff(fennow::engine::DecoderInput({data, size}, kFuzzLimits)));
  return 0;
}
