#pragma once
// What every decoder promises on arbitrary bytes: a picture holding exactly width x height x channels
// samples, or decode_failed; anything else aborts the fuzz run.
#include <cstddef>
#include <cstdlib>

#include "decode/decoders.hpp"

inline void check_decoder_contract(const fennow::Result<fennow::engine::DecoderOutput>& decoded) {
  if (decoded) {
    const auto& image = decoded->image;
    if (image.sample_count() != std::size_t{image.width} * image.height * image.channels()) std::abort();
  } else if (decoded.error().code != "decode_failed") {
    std::abort();
  }
}
