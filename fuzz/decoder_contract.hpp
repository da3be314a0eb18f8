#pragma once
// What every decoder promises on arbitrary bytes: a picture holding exactly width x height x channels
// samples, or decode_failed; anything else aborts the fuzz run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decode/decoders.hpp"

// Far below the engine's own limits: a few hundred hostile bytes that claim a picture of a gigabyte are
// refused before it is filled, and the fuzzer's time goes to the parsing instead.
inline constexpr fennow::engine::DecodeLimits kFuzzLimits{.max_allocation_bytes = std::size_t{64} << 20,
                                                          .max_chunk_bytes = std::uint64_t{16} << 20,
                                                          .max_saved_marker_bytes = std::uint64_t{16} << 20};

inline void check_decoder_contract(const fennow::Result<fennow::engine::DecoderOutput>& decoded) {
  if (decoded) {
    const auto& image = decoded->image;
    if (image.sample_count() != std::size_t{image.width} * image.height * image.channels()) std::abort();
  } else if (decoded.error().code != "decode_failed") {
    std::abort();
  }
}
