#include "resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

// Layout of the work: source rows are taken in groups of G, converted to float (colour premultiplied by
// alpha) and interleaved so that one 8-float vector holds the same pixel of all G rows; the horizontal
// pass then filters G rows with one multiply-add per tap. Its rows land in a ring just deep enough for
// the vertical taps, and each output row is one vertical pass over the ring, finished straight to bytes.
// Memory stays at a few rows whatever the picture's height.

namespace fennow::engine::resample {
namespace {

#define FENNOW_INLINE [[gnu::always_inline]] inline

// The vector helpers are always inlined, so no 32-byte vector ever crosses a call whose ABI differs
// between the plain and the AVX2 build of the loops.
#pragma GCC diagnostic ignored "-Wpsabi"

using V8 = float __attribute__((vector_size(32)));
using V4 = float __attribute__((vector_size(16)));
using V8i = std::int32_t __attribute__((vector_size(32)));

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
  float* group = nullptr;            // source_width × 8 floats
  float* ring = nullptr;             // ring_rows × ring_stride floats
  std::size_t ring_stride = 0;       // floats per ring row, a multiple of 8
  std::uint32_t ring_rows = 0;
  const float** tap_rows = nullptr;  // vertical taps' ring rows of the current output row
  std::uint8_t* destination = nullptr;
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
    for (std::size_t x = 0; x < width; ++x, in += C, out += 8) {
      if constexpr (C == 4) {
        // Premultiplied as c × a (exact in float), so undoing it is one division by the filtered alpha.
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

// Vertical pass for one output row, straight to its bytes.
template <unsigned C>
FENNOW_INLINE void filter_rows(const Plan& plan, const float* weights, std::uint8_t* out) {
  constexpr unsigned P = lanes_for(C);
  constexpr unsigned pixels_per_vector = 8 / P;
  const std::uint32_t taps = plan.vertical->taps;
  const float* const* rows = plan.tap_rows;
  const std::size_t width = plan.width;
  for (std::size_t x = 0, pixel = 0; pixel < width; x += 8, pixel += pixels_per_vector) {
    V8 acc0 = {};
    V8 acc1 = {};
    std::uint32_t k = 0;
    for (; k + 1 < taps; k += 2) {
      acc0 += load8(rows[k] + x) * weights[k];
      acc1 += load8(rows[k + 1] + x) * weights[k + 1];
    }
    if (k < taps) acc0 += load8(rows[k] + x) * weights[k];
    const V8i bytes = finish<C>(acc0 + acc1);
    const std::size_t count = std::min<std::size_t>(pixels_per_vector, width - pixel);
    std::uint8_t* target = out + pixel * C;
    for (std::size_t p = 0; p < count; ++p)
      for (unsigned c = 0; c < C; ++c) target[p * C + c] = static_cast<std::uint8_t>(bytes[p * P + c]);
  }
}

template <unsigned C>
FENNOW_INLINE void run(const Plan& plan) {
  constexpr unsigned G = group_for(C);
  const AxisFilter& vertical = *plan.vertical;
  const std::size_t row_bytes = static_cast<std::size_t>(plan.width) * C;
  std::uint32_t next_row = 0;  // source rows filtered so far, always a multiple of G
  for (std::uint32_t y = 0; y < plan.height; ++y) {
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
                   plan.destination + y * row_bytes);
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

void dispatch(const Plan& plan, unsigned channels) {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu_has_avx2()) {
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

}  // namespace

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
  const unsigned channels = source.channels();
  if (sample_type(source.layout) != SampleType::U8 || !std::holds_alternative<std::vector<std::uint8_t>>(source.samples))
    return failure("Resampling needs 8-bit samples");
  const auto expected = checked_sample_count(source.width, source.height, source.layout);
  if (!expected || *expected != source.u8().size()) return failure("Source buffer does not match the picture size");
  if (width == 0 || height == 0) return failure("Target size " + std::to_string(width) + "x" + std::to_string(height) + " is empty");

  const unsigned lanes = lanes_for(channels);
  const unsigned group = group_for(channels);
  const std::uint32_t horizontal_taps = filter_taps(source.width, width);
  const std::uint32_t vertical_taps = filter_taps(source.height, height);
  const std::size_t ring_stride = round_up8(static_cast<std::size_t>(width) * lanes);
  const std::uint32_t ring_rows = vertical_taps + group;
  // The buffers follow the picture's sizes, but a very thin picture shrunk by an extreme ratio would
  // still need far more filter taps than it has pixels: refuse that before building anything.
  const double work_floats = static_cast<double>(source.width) * 8 + static_cast<double>(ring_stride) * ring_rows +
                             static_cast<double>(width) * horizontal_taps + static_cast<double>(height) * vertical_taps;
  if (work_floats * sizeof(float) > static_cast<double>(kMaxAllocationBytes))
    return failure("Resampling would exceed the memory limit");

  const AxisFilter horizontal = lanczos3_filter(source.width, width);
  const AxisFilter vertical = lanczos3_filter(source.height, height);

  auto output = RasterImage::allocate(source.layout, width, height);
  if (!output) return failure(output.error().message);

  std::vector<float> group_buffer(static_cast<std::size_t>(source.width) * 8);
  std::vector<float> ring(ring_stride * ring_rows);
  std::vector<const float*> tap_rows(vertical.taps);

  Plan plan;
  plan.source = source.u8().data();
  plan.source_width = source.width;
  plan.source_height = source.height;
  plan.width = width;
  plan.height = height;
  plan.horizontal = &horizontal;
  plan.vertical = &vertical;
  plan.group = group_buffer.data();
  plan.ring = ring.data();
  plan.ring_stride = ring_stride;
  plan.ring_rows = ring_rows;
  plan.tap_rows = tap_rows.data();
  plan.destination = output->u8().data();
  dispatch(plan, channels);
  return std::move(*output);
}

}  // namespace fennow::engine::resample
