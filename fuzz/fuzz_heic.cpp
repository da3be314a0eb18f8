// Arbitrary bytes through the HEIC decoder (libheif behind our reader, the row copy, the EXIF offset)
// and through its header reading: a picture or decode_failed, never a crash, and a picture always
// holds exactly width x height x channels samples.
#include <cstddef>
#include <cstdint>

#include "decode/heic.hpp"
#include "decoder_contract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fennow::engine::MemorySource source({data, size});
  const auto header = fennow::engine::read_heic_header(source);
  // A few hundred bytes may claim a picture of up to the allocation limit, and filling that much memory
  // takes the fuzzer's time away from the parsing; such sizes are checked by the unit tests instead.
  if (header && std::uint64_t{header->width} * header->height > (std::uint64_t{1} << 20)) return 0;
  check_decoder_contract(fennow::engine::decode_heic(fennow::engine::DecoderInput({data, size}, kFuzzLimits)));
  return 0;
}
