/*
 * Finds the highest quality whose encoding fits a byte budget. The given quality is tried first.
 * If it misses, bisection runs from min(quality, 10) up to one below it, keeping the highest fit
 * and the smallest miss. The search relies on output size growing with quality and checks for
 * cancellation before each encode.
 */
#include "encode/target_search.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "encode/encode.hpp"

namespace fennow::engine {

namespace {

struct Trial {
  std::vector<std::uint8_t> bytes;
  std::uint8_t quality = 0;
};

}  // namespace

Result<TargetSearchResult> search_target(const QualityEncoder& encode, std::uint8_t quality, std::uint64_t target_bytes,
                                         const CancelProbe& is_cancelled) {
  FENNOW_TRY(check_cancelled(is_cancelled));
  FENNOW_ASSIGN_OR_RETURN(auto first, encode(quality));
  FENNOW_TRY(check_cancelled(is_cancelled));
  if (first.size() <= target_bytes) return TargetSearchResult{std::move(first), quality, true};

  // Qualities are small integers: int keeps m - 1 from wrapping below the lower end.
  int lower = std::min<int>(quality, 10);
  int upper = int{quality} - 1;
  std::optional<Trial> best_fit;
  Trial smallest_miss{std::move(first), quality};

  // With quality 5 the range is 5 to 4, so the loop is skipped and the first encode comes back
  // with met false; with quality 80 the first trial is 44.
  while (lower <= upper) {
    FENNOW_TRY(check_cancelled(is_cancelled));
    const int middle = lower + (upper - lower) / 2;
    const auto middle_quality = static_cast<std::uint8_t>(middle);
    FENNOW_ASSIGN_OR_RETURN(auto trial, encode(middle_quality));
    if (trial.size() <= target_bytes) {
      best_fit = Trial{std::move(trial), middle_quality};
      // A fit moves the search upward, so the last fit recorded is the highest one found.
      lower = middle + 1;
    } else {
      if (trial.size() < smallest_miss.bytes.size()) smallest_miss = Trial{std::move(trial), middle_quality};
      upper = middle - 1;
    }
  }

  if (best_fit) return TargetSearchResult{std::move(best_fit->bytes), best_fit->quality, true};
  return TargetSearchResult{std::move(smallest_miss.bytes), smallest_miss.quality, false};
}

Result<TargetSearchResult> encode_to_target(const RasterImage& image, EncodeFormat encoder, std::uint8_t quality,
                                            std::uint64_t target_bytes, const CancelProbe& is_cancelled) {
  // The lambda refers to image, which outlives it because search_target uses the encoder only
  // during the call.
  return search_target([&](std::uint8_t q) { return encode_image(image, encoder, q); }, quality, target_bytes,
                       is_cancelled);
}

}  // namespace fennow::engine
