#include "encode/png_optimize/optimize.hpp"

#include <algorithm>
#include <limits>

#include "encode/png_optimize/chunks.hpp"
#include "encode/png_optimize/deflate.hpp"
#include "encode/png_optimize/filters.hpp"
#include "encode/png_optimize/png_image.hpp"
#include "encode/png_optimize/reductions.hpp"
#include "threads/split_pool.hpp"

namespace fennow::engine::png_optimize {
namespace {

// Image data up to this size runs every trial at the final level at once.
constexpr std::size_t kDirectFinalBytes = std::size_t{128} << 10;
// Larger images rank their trials at a cheaper level...
constexpr int kEvaluationLevel = 6;
// ...on bands of rows spread over the picture, about this much data in all...
constexpr std::size_t kEvaluationSampleBytes = std::size_t{4} << 20;
constexpr std::size_t kEvaluationBands = 8;
// ...and runners-up close to the leader's estimate are finished at the final level too: within 1/100
// and two of them for image data up to 1 MiB, where the final level is cheap; within 1/1000 and one
// above.
constexpr std::size_t kSmallFinalBytes = std::size_t{1} << 20;

constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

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

struct RowBand {
  std::size_t first = 0;
  std::size_t count = 0;
};

// The rows the trials are ranked on: all of them, or evenly spread bands of about the sample size.
// Every candidate is ranked on the same rows.
std::vector<RowBand> evaluation_rows(std::size_t height, std::size_t largest_row_bytes, bool sample) {
  if (!sample) return {{0, height}};
  const std::size_t band_rows =
      std::clamp<std::size_t>(kEvaluationSampleBytes / kEvaluationBands / (largest_row_bytes + 1), 1, height);
  const std::size_t bands = std::min(kEvaluationBands, height / band_rows);
  if (bands <= 1) return {{0, height}};
  std::vector<RowBand> rows;
  for (std::size_t k = 0; k < bands; ++k) rows.push_back({(height - band_rows) * k / (bands - 1), band_rows});
  return rows;
}

struct Trial {
  std::size_t candidate = 0;
  FilterStrategy strategy = FilterStrategy::None;
  std::size_t estimate = kUnknown;   // whole file size, from the ranked rows
  std::vector<std::uint8_t> stream;  // the final zlib stream, once made
};

}  // namespace

std::optional<std::vector<std::uint8_t>> optimize_png(const RasterImage& image, const Settings& settings) noexcept {
  try {
    auto original = view_raster(image);
    if (!original) return std::nullopt;
    const std::vector<PngImage> candidates = reduced_candidates(std::move(*original));

    std::size_t largest = 0;
    std::size_t largest_row = 0;
    for (const PngImage& candidate : candidates) {
      largest = std::max(largest, filtered_size(candidate));
      largest_row = std::max(largest_row, candidate.row_bytes());
    }
    // The last stage holds per finalist one whole filtered image, its compressed pieces, the joined
    // stream and the copy it is read back into.
    const std::size_t per_final = 2 * (largest + zlib_bound(largest));
    if (largest > kMaxAllocationBytes || per_final > settings.memory_budget) return std::nullopt;

    std::vector<Trial> trials;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      for (const FilterStrategy strategy : kFilterStrategies) trials.push_back({c, strategy, kUnknown, {}});
    }
    const bool direct = largest <= kDirectFinalBytes;
    const std::size_t height = candidates.front().height;
    const std::vector<RowBand> bands = evaluation_rows(height, largest_row, largest > 2 * kEvaluationSampleBytes);
    std::size_t ranked_rows = 0;
    for (const RowBand& band : bands) ranked_rows += band.count;
    // Each trial holds its filtered rows and their compressed form.
    const std::size_t ranked_bytes = std::min(largest, (largest_row + 1) * ranked_rows);
    const std::size_t max_parallel =
        std::max<std::size_t>(1, settings.memory_budget / (ranked_bytes + zlib_bound(ranked_bytes)));

    (void)run_tasks(trials.size(), max_parallel, [&](std::size_t i) {
      Trial& trial = trials[i];
      const PngImage& candidate = candidates[trial.candidate];
      std::vector<std::uint8_t> filtered;
      for (const RowBand& band : bands) {
        if (!filter_rows(candidate, trial.strategy, band.first, band.count, filtered)) return;
      }
      auto stream = zlib_compress(filtered, direct ? kFinalDeflateLevel : kEvaluationLevel);
      if (!stream) return;
      // Scaled up from the ranked rows to the whole picture; a palette pays for its PLTE.
      const double scale = static_cast<double>(height) / static_cast<double>(ranked_rows);
      trial.estimate = static_cast<std::size_t>(static_cast<double>(stream->size()) * scale) + file_overhead(candidate);
      if (direct) trial.stream = std::move(*stream);
    });

    // Ties go to the earlier trial, so the choice never depends on thread timing.
    auto by_estimate = [&](std::size_t a, std::size_t b) { return trials[a].estimate < trials[b].estimate; };
    std::vector<std::size_t> order(trials.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), by_estimate);
    const std::size_t leader = trials[order.front()].estimate;
    if (leader == kUnknown) return std::nullopt;

    if (!direct) {
      // The cheaper ranking may put close trials the wrong way round.
      const bool small = filtered_size(candidates[trials[order.front()].candidate]) <= kSmallFinalBytes;
      const std::size_t window = leader / (small ? 100 : 1000);
      const std::size_t most = std::min<std::size_t>(small ? 3 : 2, settings.memory_budget / per_final);
      std::vector<std::size_t> finalists = {order.front()};
      for (std::size_t k = 1; k < order.size() && finalists.size() < most; ++k) {
        if (trials[order[k]].estimate - leader > window) break;
        finalists.push_back(order[k]);
      }
      (void)run_tasks(finalists.size(), 0, [&](std::size_t i) {
        Trial& trial = trials[finalists[i]];
        trial.estimate = kUnknown;
        const auto filtered = filter_image(candidates[trial.candidate], trial.strategy);
        if (!filtered) return;
        auto stream = zlib_compress_pieces(*filtered, kFinalDeflateLevel, settings.final_piece_bytes, 0);
        if (!stream) return;
        trial.estimate = stream->size() + file_overhead(candidates[trial.candidate]);
        trial.stream = std::move(*stream);
      });
      std::stable_sort(finalists.begin(), finalists.end(), by_estimate);
      order = std::move(finalists);
    }
    const Trial& best = trials[order.front()];
    if (best.estimate == kUnknown) return std::nullopt;
    return write_png_file(candidates[best.candidate], best.stream);
  } catch (...) {
    // Memory exhaustion or anything else: the caller keeps the plain PNG.
    return std::nullopt;
  }
}

}  // namespace fennow::engine::png_optimize
