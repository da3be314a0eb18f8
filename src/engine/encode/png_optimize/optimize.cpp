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
constexpr std::size_t kDirectFinalBytes = std::size_t{128} << 10;
// A runner-up within 1/1000 of the leader's size at the cheaper level is tried at the final level too.
constexpr std::size_t kCloseRunnerUpFraction = 1000;

std::vector<PngImage> reduced_candidates(PngImage original) {
  PngImage true_colour = std::move(original);
  if (auto reduced = reduce_alpha(true_colour)) true_colour = std::move(*reduced);
  if (auto reduced = reduce_to_grey(true_colour)) true_colour = std::move(*reduced);
  std::optional<PngImage> packed = reduce_bit_depth(true_colour);

  std::vector<PngImage> candidates;
  for (const PaletteOrder order : {PaletteOrder::Luma, PaletteOrder::Frequency}) {
    auto indexed = reduce_to_palette(true_colour, order);
    if (!indexed) break;
    if (auto indexed_packed = reduce_bit_depth(*indexed)) indexed = std::move(indexed_packed);
    // A grey picture gains from a palette only when it packs tighter than the grey samples do; else
    // the palette is the same samples plus a PLTE.
    if (true_colour.colour_type == ColourType::Grey &&
        indexed->bit_depth >= (packed ? packed->bit_depth : true_colour.bit_depth)) {
      break;
    }
    candidates.push_back(std::move(*indexed));
  }
  candidates.insert(candidates.begin(), packed ? std::move(*packed) : std::move(true_colour));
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
    std::vector<std::size_t> order(trials.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return trials[a].size < trials[b].size; });
    const Trial& leader = trials[order.front()];
    if (leader.size == std::numeric_limits<std::size_t>::max()) return std::nullopt;

    if (!direct) {
      // The cheaper level may rank close trials the wrong way round: a runner-up this close is
      // compressed at the final level too, beside the leader.
      std::vector<std::size_t> finalists = {order.front()};
      if (order.size() > 1 && trials[order[1]].size - leader.size <= leader.size / kCloseRunnerUpFraction) {
        finalists.push_back(order[1]);
      }
      (void)TrialPool::shared().run(finalists.size(), max_parallel, [&](std::size_t i) {
        Trial& trial = trials[finalists[i]];
        trial.size = std::numeric_limits<std::size_t>::max();
        const auto filtered = filter_image(candidates[trial.candidate], trial.strategy);
        if (!filtered) return;
        auto stream = zlib_compress_pieces(*filtered, kFinalDeflateLevel, settings.final_piece_bytes, max_parallel);
        if (!stream) return;
        trial.size = stream->size() + file_overhead(candidates[trial.candidate]);
        trial.stream = std::move(*stream);
      });
      std::stable_sort(finalists.begin(), finalists.end(), [&](std::size_t a, std::size_t b) { return trials[a].size < trials[b].size; });
      order = std::move(finalists);
    }
    Trial& best = trials[order.front()];
    if (best.size == std::numeric_limits<std::size_t>::max()) return std::nullopt;
    const PngImage& winner = candidates[best.candidate];
    return write_png_file(winner, best.stream);
  } catch (...) {
    // Memory exhaustion or anything else: the caller keeps the plain PNG.
    return std::nullopt;
  }
}

}  // namespace fennow::engine::png_optimize
