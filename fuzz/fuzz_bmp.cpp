// Arbitrary bytes through the BMP decoder: a picture or decode_failed, never a crash, and a picture
// always holds exactly width x height x channels samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decode/decoders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = fennow::engine::decode_bmp({data, size});
  if (decoded) {
    const auto& image = decoded->image;
    if (image.sample_count() != std::size_t{image.width} * image.height * image.channels()) std::abort();
  } else if (decoded.error().code != "decode_failed") {
    std::abort();
  }
  return 0;
}
