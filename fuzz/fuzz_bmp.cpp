// Arbitrary bytes through the BMP decoder: a picture or decode_failed, never a crash, and a picture
// always holds exactly width x height x channels samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decoder_contract.hpp"

namespace {

std::uint32_t le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A few dozen bytes of RLE may claim a picture of up to the allocation limit, and filling that much memory
// takes the fuzzer's time away from the parsing; such sizes are checked by the unit tests instead.
bool claims_large_picture(const std::uint8_t* data, std::size_t size) {
  if (size < 26) return false;
  const bool core = le(data + 14, 4) == 12;
  // Both arms as int64: a common unsigned type would turn a negative (top-down) height into a huge one.
  const std::int64_t width =
      core ? std::int64_t{le(data + 18, 2)} : std::int64_t{static_cast<std::int32_t>(le(data + 18, 4))};
  std::int64_t height =
      core ? std::int64_t{le(data + 20, 2)} : std::int64_t{static_cast<std::int32_t>(le(data + 22, 4))};
  if (height < 0) height = -height;
  const std::int64_t pixels = width * height;
  return pixels > (std::int64_t{1} << 20) && pixels <= (std::int64_t{1} << 28);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (claims_large_picture(data, size)) return 0;
  check_decoder_contract(fennow::engine::decode_bmp(fennow::engine::DecoderInput({data, size}, kFuzzLimits)));
  return 0;
}
