#include "encode/png_optimize/optimize.hpp"

#include <algorithm>
#include <limits>

#include "encode/png_optimize/chunks.hpp"
#include "encode/png_optimize/deflate.hpp"
#include "encode/png_optimize/filters.hpp"
#include "encode/png_optimize/png_image.hpp"
#include "encode/png_optimize/reductions.hpp"
#include "encode/png_optimize/trial_pool.hpp"

namespace fennow::engine::png_optimize {
namespace {

// Trials are ranked at this cheaper level and only the winner is compressed at the final level...
constexpr int kEvaluationLevel = 6;
// ...unless the image data is this small, when every trial runs at the final level at once.
constexpr std::size_t kDirectFinalBytes = std::size_t{256} << 10;

std::vector<PngImage> reduced_candidates(PngImage original) {
  PngImage true_colour = std::move(original);
  if (auto reduced = reduce_alpha(true_colour)) true_colour = std::move(*reduced);
  if (auto reduced = reduce_to_grey(true_colour)) true_colour = std::move(*reduced);

  std::vector<PngImage> candidates;
  for (const PaletteOrder order : {PaletteOrder::Luma, PaletteOrder::Frequency}) {
    auto indexed = reduce_to_palette(true_colour, order);
    if (!indexed) break;
    if (auto packed = reduce_bit_depth(*indexed)) indexed = std::move(packed);
    candidates.push_back(std::move(*indexed));
  }
  if (auto packed = reduce_bit_depth(true_colour)) true_colour = std::move(*packed);
  candidates.insert(candidates.begin(), std::move(true_colour));
  return candidates;
}

std::size_t filtered_size(const PngImage& image) { return (image.row_bytes() + 1) * image.height; }

struct Trial {
  std::size_t candidate = 0;
  FilterStrategy strategy = FilterStrategy::None;
  std::size_t size = std::numeric_limits<std::size_t>::max();
  std::vector<std::uint8_t> stream;  // kept only when the trial ran at the final level
};

}  // namespace

std::optional<std::vector<std::uint8_t>> optimize_png(const RasterImage& image, const Settings& settings) noexcept {
  try {
    auto original = view_raster(image);
    if (!original) return std::nullopt;
    const std::vector<PngImage> candidates = reduced_candidates(std::move(*original));

    std::size_t largest = 0;
    for (const PngImage& candidate : candidates) largest = std::max(largest, filtered_size(candidate));
    const std::size_t per_trial = largest + zlib_bound(largest);
    if (largest > kMaxAllocationBytes || per_trial > settings.memory_budget) return std::nullopt;
    const std::size_t max_parallel = settings.memory_budget / per_trial;

    std::vector<Trial> trials;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      for (const FilterStrategy strategy : kFilterStrategies) trials.push_back({c, strategy, {}, {}});
    }
    const bool direct = largest <= kDirectFinalBytes;
    const int level = direct ? kFinalDeflateLevel : kEvaluationLevel;
    (void)TrialPool::shared().run(trials.size(), max_parallel, [&](std::size_t i) {
      Trial& trial = trials[i];
      const auto filtered = filter_image(candidates[trial.candidate], trial.strategy);
      if (!filtered) return;
      auto stream = zlib_compress(*filtered, level);
      if (!stream) return;
      trial.size = stream->size() + file_overhead(candidates[trial.candidate]);
      if (direct) trial.stream = std::move(*stream);
    });

    // Ties go to the earlier trial, so the choice never depends on thread timing.
    const auto best = std::min_element(trials.begin(), trials.end(),
                                       [](const Trial& a, const Trial& b) { return a.size < b.size; });
    if (best->size == std::numeric_limits<std::size_t>::max()) return std::nullopt;
    const PngImage& winner = candidates[best->candidate];
    if (!direct) {
      const auto filtered = filter_image(winner, best->strategy);
      if (!filtered) return std::nullopt;
      auto stream = zlib_compress(*filtered, kFinalDeflateLevel);
      if (!stream) return std::nullopt;
      best->stream = std::move(*stream);
    }
    return write_png_file(winner, best->stream);
  } catch (...) {
    // Memory exhaustion or anything else: the caller keeps the plain PNG.
    return std::nullopt;
  }
}

}  // namespace fennow::engine::png_optimize
