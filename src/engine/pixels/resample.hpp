#pragma once
// Separable Lanczos3 resampling of 8-bit pictures, with premultiplied alpha.
//
// Written here because no packaged library does exactly this: a Lanczos3 over the whole source to an
// exact output size, premultiplying straight alpha, on 8-bit input and output, in bounded memory.

#include <cstdint>
#include <vector>

#include "engine/types.hpp"

namespace fennow::engine::resample {

// The taps of one axis: output i reads `taps` input samples from start[i], weighted by
// weights[i * taps ...]; the weights of each output sum to 1 and windows never leave the input.
struct AxisFilter {
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> start;
  std::vector<float> weights;
};

// Lanczos3 taps from `in` samples to `out` samples (a single tap of 1 when the sizes are equal).
[[nodiscard]] AxisFilter lanczos3_filter(std::uint32_t in, std::uint32_t out);

// The 8-bit picture (L8, La8, Rgb8 or Rgba8) resampled to width × height in the same layout;
// resize_failed with the reason when the source does not match its layout or the sizes are unusable.
// Throws std::bad_alloc when memory runs out.
[[nodiscard]] Result<RasterImage> lanczos3(const RasterImage& source, std::uint32_t width, std::uint32_t height);

// Runs the portable loops even where the CPU has AVX2, so tests cover both builds of the loops.
void force_portable_loops(bool portable) noexcept;

}  // namespace fennow::engine::resample
