#pragma once
// Separable Lanczos3 resampling of 8-bit pictures, with premultiplied alpha.
//
// Written here because no packaged library does exactly this: a Lanczos3 over the whole source to an
// exact output size, premultiplying straight alpha, on 8-bit input and output, in bounded memory.

#include <cstddef>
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
// A large picture is split into bands over the cores an idle-core loan grants. Throws std::bad_alloc
// when memory runs out.
[[nodiscard]] Result<RasterImage> lanczos3(const RasterImage& source, std::uint32_t width, std::uint32_t height);
// The same bytes with at most `threads` bands at once, the calling thread included.
[[nodiscard]] Result<RasterImage> lanczos3(const RasterImage& source, std::uint32_t width, std::uint32_t height,
                                           std::size_t threads);

// Fewest output rows a band takes.
inline constexpr std::uint32_t kMinBandRows = 32;
// Bands a resize from source_width × source_height to width × height splits into with `threads`:
// at most one per thread and each with at least kMinBandRows rows and enough work to pay for itself.
[[nodiscard]] std::size_t band_count(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                                     std::uint32_t height, std::size_t threads) noexcept;

// Runs the portable loops even where the CPU has AVX2, so tests cover both builds of the loops.
void force_portable_loops(bool portable) noexcept;

}  // namespace fennow::engine::resample
