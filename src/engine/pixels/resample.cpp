#include "pixels/resample.hpp"

#include "threads/idle_cores.hpp"
#include "threads/split_pool.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Layout of the work: source rows are taken in groups of G, converted to float (colour premultiplied by
// alpha) and interleaved so that one 8-float vector holds the same pixel of all G rows; the horizontal
// pass then filters G rows with one multiply-add per tap. Its rows land in a ring just deep enough for
// the vertical taps, and each output row is one vertical pass over the ring, finished straight to bytes.
// Memory stays at a few rows whatever the picture's height.
//
// A large picture's output rows are split into bands that run at once, each with its own group buffer
// and ring, starting at the group boundary below the first source row the band reads. Every filtered row
// is one row's own arithmetic, wherever it sits in its group and whichever band filters it, so the bytes
// are those of a single band.

namespace fennow::engine::resample {
namespace {

#define FENNOW_INLINE [[gnu::always_inline]] inline

// The vector helpers are always inlined, so no 32-byte vector ever crosses a call whose ABI differs
// between the plain and the AVX2 build of the loops.
#pragma GCC diagnostic ignored "-Wpsabi"

using V8 = float __attribute__((vector_size(32)));
using V4 = float __attribute__((vector_size(16)));
using V8i = std::int32_t __attribute__((vector_size(32)));
using V4i = std::int32_t __attribute__((vector_size(16)));

constexpr double kLobes = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3_kernel(double x) {
  x = std::fabs(x);
  return x < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// Floats per pixel in the work buffers (RGB gets a spare lane so a pixel is one 4-float piece), and
// source rows per group.
constexpr unsigned lanes_for(unsigned channels) { return channels == 3 ? 4 : channels; }
constexpr unsigned group_for(unsigned channels) { return 8 / lanes_for(channels); }

FENNOW_INLINE V8 load8(const float* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Plan {
  const std::uint8_t* source = nullptr;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const AxisFilter* horizontal = nullptr;
  const AxisFilter* vertical = nullptr;
  float* group = nullptr;       // source_width × 8 floats
  float* ring = nullptr;        // ring_rows × ring_stride floats
  std::size_t ring_stride = 0;  // floats per ring row, a multiple of 8
  std::uint32_t ring_rows = 0;
  const float** tap_rows = nullptr;  // vertical taps' ring rows of the current output row
  std::uint8_t* destination = nullptr;
  std::uint32_t first_output = 0;  // the band's output rows
  std::uint32_t end_output = 0;
};

// G source rows from `first_row` into the interleaved group buffer; rows past the end are zeros.
template <unsigned C>
FENNOW_INLINE void load_group(const Plan& plan, std::uint32_t first_row) {
  constexpr unsigned P = lanes_for(C);
  constexpr unsigned G = group_for(C);
  const std::size_t width = plan.source_width;
  for (unsigned g = 0; g < G; ++g) {
    float* out = plan.group + g * P;
    const std::uint32_t row = first_row + g;
    if (row >= plan.source_height) {
      for (std::size_t x = 0; x < width; ++x) std::memset(out + x * 8, 0, P * sizeof(float));
      continue;
    }
    const std::uint8_t* in = plan.source + static_cast<std::size_t>(row) * width * C;
    std::size_t x = 0;
#if defined(__SSE2__)
    if constexpr (C == 3 || C == 4) {
      // Four pixels per step from one 16-byte load, while that load stays inside the row.
      const __m128i zero = _mm_setzero_si128();
      for (; (x + 4) * C + (C == 3 ? 4 : 0) <= width * C; x += 4, in += 4 * C, out += 32) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i bytes[4];
        if constexpr (C == 4) {
          const __m128i low = _mm_unpacklo_epi8(raw, zero);
          const __m128i high = _mm_unpackhi_epi8(raw, zero);
          bytes[0] = _mm_unpacklo_epi16(low, zero);
          bytes[1] = _mm_unpackhi_epi16(low, zero);
          bytes[2] = _mm_unpacklo_epi16(high, zero);
          bytes[3] = _mm_unpackhi_epi16(high, zero);
        } else {
          // The spare lane picks up the next pixel's red; it is filtered along and never stored.
          bytes[0] = _mm_unpacklo_epi16(_mm_unpacklo_epi8(raw, zero), zero);
          bytes[1] = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_srli_si128(raw, 3), zero), zero);
          bytes[2] = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_srli_si128(raw, 6), zero), zero);
          bytes[3] = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_srli_si128(raw, 9), zero), zero);
        }
        for (unsigned j = 0; j < 4; ++j) {
          V4 pixel = _mm_cvtepi32_ps(bytes[j]);
          if constexpr (C == 4) {
            // Premultiplied as c × a (exact in float), so undoing it is one division by the filtered alpha.
            pixel *= __builtin_shufflevector(pixel, V4{0.0f, 0.0f, 0.0f, 1.0f}, 3, 3, 3, 7);
          }
          std::memcpy(out + j * 8, &pixel, sizeof pixel);
        }
      }
    }
#endif
    for (; x < width; ++x, in += C, out += 8) {
      if constexpr (C == 4) {
        const float a = in[3];
        V4 pixel = {static_cast<float>(in[0]), static_cast<float>(in[1]), static_cast<float>(in[2]), 1.0f};
        pixel *= a;
        std::memcpy(out, &pixel, sizeof pixel);
      } else if constexpr (C == 3) {
        const V4 pixel = {static_cast<float>(in[0]), static_cast<float>(in[1]), static_cast<float>(in[2]), 0.0f};
        std::memcpy(out, &pixel, sizeof pixel);
      } else if constexpr (C == 2) {
        const float a = in[1];
        out[0] = static_cast<float>(in[0]) * a;
        out[1] = a;
      } else {
        out[0] = in[0];
      }
    }
  }
}

// Horizontal pass over the group: G filtered rows into the ring.
template <unsigned C>
FENNOW_INLINE void filter_group(const Plan& plan, float* const* rows) {
  constexpr unsigned P = lanes_for(C);
  constexpr unsigned G = group_for(C);
  const AxisFilter& filter = *plan.horizontal;
  const std::uint32_t taps = filter.taps;
  const float* weights = filter.weights.data();
  const std::uint32_t* start = filter.start.data();
  for (std::size_t i = 0; i < plan.width; ++i, weights += taps) {
    const float* in = plan.group + static_cast<std::size_t>(start[i]) * 8;
    V8 acc0 = {};
    V8 acc1 = {};
    std::uint32_t k = 0;
    for (; k + 1 < taps; k += 2) {
      acc0 += load8(in + k * 8) * weights[k];
      acc1 += load8(in + k * 8 + 8) * weights[k + 1];
    }
    if (k < taps) acc0 += load8(in + k * 8) * weights[k];
    const V8 acc = acc0 + acc1;
    if constexpr (P == 4) {
      const V4 low = __builtin_shufflevector(acc, acc, 0, 1, 2, 3);
      const V4 high = __builtin_shufflevector(acc, acc, 4, 5, 6, 7);
      std::memcpy(rows[0] + i * 4, &low, sizeof low);
      std::memcpy(rows[1] + i * 4, &high, sizeof high);
    } else {
      for (unsigned g = 0; g < G; ++g)
        for (unsigned c = 0; c < P; ++c) rows[g][i * P + c] = acc[g * P + c];
    }
  }
}

// Eight filtered floats to bytes: colour divided by its alpha where there is one, clamped, rounded.
template <unsigned C>
FENNOW_INLINE V8i finish(V8 v) {
  if constexpr (C == 2 || C == 4) {
    const V8 alpha = C == 4 ? __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7)
                            : __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7);
    const V8i is_alpha = C == 4 ? V8i{0, 0, 0, -1, 0, 0, 0, -1} : V8i{0, -1, 0, -1, 0, -1, 0, -1};
    const V8 zero = {};
    const V8 one = zero + 1.0f;
    // Ringing can leave a sliver of alpha; below that the pixel is transparent and its colour 0.
    const V8 safe_alpha = alpha > zero + 1e-6f ? alpha : one;
    const V8 colour = alpha > zero + 1e-6f ? v / safe_alpha : zero;
    v = is_alpha ? v : colour;
  }
  const V8 zero = {};
  const V8 top = zero + 255.0f;
  v = v > zero ? v : zero;
  v = v < top ? v : top;
  return __builtin_convertvector(v + 0.5f, V8i);
}

// Eight values of 0..255 as eight bytes, first value in the lowest byte.
FENNOW_INLINE std::uint64_t pack_bytes(V8i values) {
#if defined(__SSE2__)
  const V4i low = __builtin_shufflevector(values, values, 0, 1, 2, 3);
  const V4i high = __builtin_shufflevector(values, values, 4, 5, 6, 7);
  const __m128i words = _mm_packs_epi32(std::bit_cast<__m128i>(low), std::bit_cast<__m128i>(high));
  std::uint64_t packed;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&packed), _mm_packus_epi16(words, words));
  return packed;
#else
  std::uint64_t packed = 0;
  for (unsigned i = 0; i < 8; ++i) packed |= static_cast<std::uint64_t>(values[i] & 0xff) << (8 * i);
  return packed;
#endif
}

// Vertical pass for one output row, straight to its bytes.
template <unsigned C>
FENNOW_INLINE void store_pixels(V8i bytes, std::uint8_t* out, std::size_t pixel, std::size_t width) {
  constexpr unsigned P = lanes_for(C);
  constexpr unsigned pixels_per_vector = 8 / P;
  std::uint8_t* target = out + pixel * C;
  if (pixel + pixels_per_vector < width) {
    // Eight bytes at once; for RGB the last two are garbage that the next store overwrites.
    std::uint64_t packed = pack_bytes(bytes);
    if constexpr (C == 3) packed = (packed & 0xffffffu) | ((packed >> 8) & 0xffffff000000u);
    std::memcpy(target, &packed, sizeof packed);
    return;
  }
  const std::size_t count = std::min<std::size_t>(pixels_per_vector, width - pixel);
  for (std::size_t p = 0; p < count; ++p)
    for (unsigned c = 0; c < C; ++c) target[p * C + c] = static_cast<std::uint8_t>(bytes[p * P + c]);
}

template <unsigned C>
FENNOW_INLINE void filter_rows(const Plan& plan, const float* weights, std::uint8_t* out) {
  constexpr unsigned pixels_per_vector = 8 / lanes_for(C);
  const std::uint32_t taps = plan.vertical->taps;
  const float* const* rows = plan.tap_rows;
  const std::size_t width = plan.width;
  std::size_t x = 0;
  std::size_t pixel = 0;
  // Two vectors per step share each row pointer and weight, two accumulators each for latency.
  for (; pixel + pixels_per_vector < width; x += 16, pixel += 2 * pixels_per_vector) {
    V8 a0 = {}, a1 = {}, b0 = {}, b1 = {};
    std::uint32_t k = 0;
    for (; k + 1 < taps; k += 2) {
      const float* r0 = rows[k] + x;
      const float* r1 = rows[k + 1] + x;
      a0 += load8(r0) * weights[k];
      b0 += load8(r0 + 8) * weights[k];
      a1 += load8(r1) * weights[k + 1];
      b1 += load8(r1 + 8) * weights[k + 1];
    }
    if (k < taps) {
      a0 += load8(rows[k] + x) * weights[k];
      b0 += load8(rows[k] + x + 8) * weights[k];
    }
    store_pixels<C>(finish<C>(a0 + a1), out, pixel, width);
    store_pixels<C>(finish<C>(b0 + b1), out, pixel + pixels_per_vector, width);
  }
  for (; pixel < width; x += 8, pixel += pixels_per_vector) {
    V8 acc = {};
    for (std::uint32_t k = 0; k < taps; ++k) acc += load8(rows[k] + x) * weights[k];
    store_pixels<C>(finish<C>(acc), out, pixel, width);
  }
}

template <unsigned C>
FENNOW_INLINE void run(const Plan& plan) {
  constexpr unsigned G = group_for(C);
  const AxisFilter& vertical = *plan.vertical;
  const std::size_t row_bytes = static_cast<std::size_t>(plan.width) * C;
  // Next source row to filter, always a multiple of G, so the groups are those of a single band.
  std::uint32_t next_row = vertical.start[plan.first_output] / G * G;
  for (std::uint32_t y = plan.first_output; y < plan.end_output; ++y) {
    const std::uint32_t first = vertical.start[y];
    const std::uint64_t end = static_cast<std::uint64_t>(first) + vertical.taps;
    while (next_row < end) {
      load_group<C>(plan, next_row);
      float* rows[G];
      for (unsigned g = 0; g < G; ++g) rows[g] = plan.ring + ((next_row + g) % plan.ring_rows) * plan.ring_stride;
      filter_group<C>(plan, rows);
      next_row += G;
    }
    for (std::uint32_t k = 0; k < vertical.taps; ++k)
      plan.tap_rows[k] = plan.ring + ((static_cast<std::size_t>(first) + k) % plan.ring_rows) * plan.ring_stride;
    filter_rows<C>(plan, vertical.weights.data() + static_cast<std::size_t>(y) * vertical.taps,
                   plan.destination + static_cast<std::size_t>(y) * row_bytes);
  }
}

void run_default(const Plan& plan, unsigned channels) {
  switch (channels) {
    case 1: run<1>(plan); break;
    case 2: run<2>(plan); break;
    case 3: run<3>(plan); break;
    default: run<4>(plan); break;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same loops with 8-float vectors in one register and fused multiply-adds.
[[gnu::target("avx2,fma")]] void run_avx2(const Plan& plan, unsigned channels) {
  switch (channels) {
    case 1: run<1>(plan); break;
    case 2: run<2>(plan); break;
    case 3: run<3>(plan); break;
    default: run<4>(plan); break;
  }
}

bool cpu_has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported;
}
#endif

std::atomic<bool> portable_only{false};

void dispatch(const Plan& plan, unsigned channels) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (!portable_only.load(std::memory_order_relaxed) && cpu_has_avx2()) {
    run_avx2(plan, channels);
    return;
  }
#endif
  run_default(plan, channels);
}

AppError failure(std::string message) { return make_error("resize_failed", std::move(message)); }

std::size_t round_up8(std::size_t n) { return (n + 7) / 8 * 8; }

// Taps per output sample from `in` to `out`.
std::uint32_t filter_taps(std::uint32_t in, std::uint32_t out) {
  if (in == out || in == 0 || out == 0) return 1;
  const double support = kLobes * std::max(static_cast<double>(in) / out, 1.0);
  const std::uint64_t widest = static_cast<std::uint64_t>(std::ceil(support)) * 2 + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(widest, in));
}

// A band under about a millisecond of work, or under a few dozen output rows, costs more in starting
// it and in refiltering the rows it shares with its neighbour than it saves.
constexpr double kMinBandWork = 4e6;  // multiply-adds of 8 floats

// The bands at once on the engine's pool, the calling thread included (dispatch never throws).
void run_bands(const std::vector<Plan>& plans, unsigned channels) {
  const std::function<void(std::size_t)> run_band = [&](std::size_t band) { dispatch(plans[band], channels); };
  (void)run_tasks(plans.size(), plans.size(), run_band);
}

}  // namespace

void force_portable_loops(bool portable) noexcept { portable_only.store(portable, std::memory_order_relaxed); }

std::size_t band_count(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                       std::uint32_t height, std::size_t threads) noexcept {
  const double horizontal = static_cast<double>(source_height) * width * filter_taps(source_width, width);
  const double vertical = static_cast<double>(height) * width * filter_taps(source_height, height);
  const double by_work = std::floor((horizontal + vertical) / kMinBandWork);
  const double bands = std::min({static_cast<double>(threads), static_cast<double>(height / kMinBandRows), by_work});
  return bands >= 2 ? static_cast<std::size_t>(bands) : 1;
}

AxisFilter lanczos3_filter(std::uint32_t in, std::uint32_t out) {
  AxisFilter filter;
  filter.start.resize(out);
  if (filter_taps(in, out) == 1) {
    filter.taps = 1;
    for (std::uint32_t i = 0; i < out; ++i) filter.start[i] = std::min(i, in == 0 ? 0 : in - 1);
    filter.weights.assign(out, 1.0f);
    return filter;
  }
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kLobes * filter_scale;
  const std::uint32_t taps = filter_taps(in, out);
  filter.taps = taps;
  filter.weights.assign(static_cast<std::size_t>(out) * taps, 0.0f);
  std::vector<double> window(taps);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    const double lo_edge = std::floor(center - support + 0.5);
    const double hi_edge = std::floor(center + support + 0.5);
    const std::int64_t lo = std::clamp<std::int64_t>(static_cast<std::int64_t>(lo_edge), 0, in);
    const std::int64_t hi = std::clamp<std::int64_t>(static_cast<std::int64_t>(hi_edge), lo, in);
    // Windows at the borders are shifted inwards so every output reads the same number of taps.
    const std::int64_t first = std::min<std::int64_t>(lo, static_cast<std::int64_t>(in) - taps);
    std::fill(window.begin(), window.end(), 0.0);
    double total = 0.0;
    for (std::int64_t x = lo; x < hi; ++x) {
      const double w = lanczos3_kernel((static_cast<double>(x) + 0.5 - center) / filter_scale);
      window[static_cast<std::size_t>(x - first)] = w;
      total += w;
    }
    if (total == 0.0) {  // cannot happen for Lanczos3, whose centre tap dominates; kept as nearest
      const auto nearest = std::clamp<std::int64_t>(static_cast<std::int64_t>(center), first, first + taps - 1);
      window[static_cast<std::size_t>(nearest - first)] = 1.0;
      total = 1.0;
    }
    filter.start[i] = static_cast<std::uint32_t>(first);
    float* weights = filter.weights.data() + static_cast<std::size_t>(i) * taps;
    for (std::uint32_t k = 0; k < taps; ++k) weights[k] = static_cast<float>(window[k] / total);
  }
  return filter;
}

Result<RasterImage> lanczos3(const RasterImage& source, std::uint32_t width, std::uint32_t height) {
  if (band_count(source.width, source.height, width, height, std::numeric_limits<std::size_t>::max()) == 1)
    return lanczos3(source, width, height, 1);
  // The share of the cores, plus whatever else is idle now (as the encoder takes them).
  const IdleCoreLoan cores;
  const IdleCoreLoan idle_now(IdleCoreLoan::IdleNow{});
  return lanczos3(source, width, height, cores.threads() + idle_now.threads() - 1);
}

Result<RasterImage> lanczos3(const RasterImage& source, std::uint32_t width, std::uint32_t height,
                             std::size_t threads) {
  const unsigned channels = source.channels();
  if (sample_type(source.layout) != SampleType::U8 ||
      !std::holds_alternative<std::vector<std::uint8_t>>(source.samples))
    return failure("Resampling needs 8-bit samples");
  const auto expected = checked_sample_count(source.width, source.height, source.layout);
  if (!expected || *expected != source.u8().size()) return failure("Source buffer does not match the picture size");
  if (width == 0 || height == 0)
    return failure("Target size " + std::to_string(width) + "x" + std::to_string(height) + " is empty");

  const unsigned lanes = lanes_for(channels);
  const unsigned group = group_for(channels);
  const std::uint32_t horizontal_taps = filter_taps(source.width, width);
  const std::uint32_t vertical_taps = filter_taps(source.height, height);
  const std::size_t ring_stride = round_up8(static_cast<std::size_t>(width) * lanes);
  const std::uint32_t ring_rows = vertical_taps + group;
  // The buffers follow the picture's sizes, but a very thin picture shrunk by an extreme ratio would
  // still need far more filter taps than it has pixels: refuse that before building anything.
  const double band_floats = static_cast<double>(source.width) * 8 + static_cast<double>(ring_stride) * ring_rows;
  const double filter_floats =
      static_cast<double>(width) * horizontal_taps + static_cast<double>(height) * vertical_taps;
  const double limit_floats = static_cast<double>(kMaxAllocationBytes) / sizeof(float);
  if (band_floats + filter_floats > limit_floats) return failure("Resampling would exceed the memory limit");
  // Each band holds its own rows, so the limit may allow fewer bands than there are threads.
  const auto affordable = static_cast<std::size_t>(std::floor((limit_floats - filter_floats) / band_floats));
  const std::size_t bands =
      band_count(source.width, source.height, width, height, std::clamp<std::size_t>(threads, 1, affordable));

  const AxisFilter horizontal = lanczos3_filter(source.width, width);
  const AxisFilter vertical = lanczos3_filter(source.height, height);

  auto output = RasterImage::allocate(source.layout, width, height);
  if (!output) return failure(output.error().message);

  struct BandBuffers {
    std::vector<float> group;
    std::vector<float> ring;
    std::vector<const float*> tap_rows;
  };
  std::vector<BandBuffers> buffers(bands);
  std::vector<Plan> plans(bands);
  for (std::size_t band = 0; band < bands; ++band) {
    BandBuffers& own = buffers[band];
    own.group.resize(static_cast<std::size_t>(source.width) * 8);
    own.ring.resize(ring_stride * ring_rows);
    own.tap_rows.resize(vertical.taps);
    Plan& plan = plans[band];
    plan.source = source.u8().data();
    plan.source_width = source.width;
    plan.source_height = source.height;
    plan.width = width;
    plan.height = height;
    plan.horizontal = &horizontal;
    plan.vertical = &vertical;
    plan.group = own.group.data();
    plan.ring = own.ring.data();
    plan.ring_stride = ring_stride;
    plan.ring_rows = ring_rows;
    plan.tap_rows = own.tap_rows.data();
    plan.destination = output->u8().data();
    plan.first_output = static_cast<std::uint32_t>(static_cast<std::uint64_t>(height) * band / bands);
    plan.end_output = static_cast<std::uint32_t>(static_cast<std::uint64_t>(height) * (band + 1) / bands);
  }
  run_bands(plans, channels);
  return std::move(*output);
}

}  // namespace fennow::engine::resample
