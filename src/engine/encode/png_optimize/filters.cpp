/*
 * Turns a PngImage's unfiltered rows into the bytes that go into the zlib stream: per row one
 * filter type byte, then the filtered bytes. None and Sub apply one filter to every row; Entropy
 * and Bigrams filter each row all five ways and keep the cheapest, with ties going to the lower
 * filter number. filter_rows appends a range of rows to the caller's buffer, so separate bands can
 * be joined into one buffer, and filter_image is its whole-image case. Prediction always reads the
 * original unfiltered rows, so a band filters exactly as it would inside the whole image.
 */
#include "encode/png_optimize/filters.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace fennow::engine::png_optimize {
namespace {

enum RowFilter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Filtering reads only the source rows, so each loop has no carried dependency and vectorises.
void filter_row(RowFilter filter, std::size_t stride, const std::uint8_t* row, const std::uint8_t* prev,
                std::uint8_t* out, std::size_t n) {
  switch (filter) {
    case kNone: std::memcpy(out, row, n); return;
    case kSub:
      // The first stride bytes have no left neighbour, which counts as zero, so they pass through
      // unchanged.
      for (std::size_t i = 0; i < stride && i < n; ++i) out[i] = row[i];
      for (std::size_t i = stride; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - stride]);
      return;
    case kUp:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
      return;
    case kAverage:
      // With the left neighbour taken as zero, the average is just the byte above halved.
      for (std::size_t i = 0; i < stride && i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
      for (std::size_t i = stride; i < n; ++i) {
        // The sum is formed in int after promotion, so 255 + 255 = 510 is halved to 255 instead of
        // wrapping first; for example, left 200 and above 100 predict 150.
        out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - stride] + prev[i]) >> 1));
      }
      return;
    case kPaeth:
      for (std::size_t i = 0; i < stride && i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
      for (std::size_t i = stride; i < n; ++i) {
        const int a = row[i - stride];
        const int b = prev[i];
        const int c = prev[i - stride];
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        // Ties are broken in the order left, above, upper-left. For example, a=10, b=20, c=15
        // gives pa=5, pb=5, pc=0, so the prediction is c=15.
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
      }
      return;
  }
}

// Lower is better: -sum(c log2 c) over the byte histogram, which orders rows of equal length by entropy.
double entropy_cost(const std::uint8_t* bytes, std::size_t n) {
  std::array<std::uint32_t, 256> counts{};
  for (std::size_t i = 0; i < n; ++i) ++counts[bytes[i]];
  double sum = 0;
  for (const std::uint32_t c : counts) {
    // Counts of 0 or 1 add nothing, since 1·log2 1 = 0.
    if (c > 1) sum += c * std::log2(static_cast<double>(c));
  }
  return -sum;
}

// Distinct (previous, current) byte pairs; a generation stamp per pair spares clearing the set per row.
class BigramCounter {
 public:
  BigramCounter() : stamps_(65536, 0) {}

  std::size_t count(const std::uint8_t* bytes, std::size_t n) {
    // After 2^32 calls the stamps wrap, and stale stamps could match again, so all of them are
    // cleared once.
    if (++generation_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0);
      generation_ = 1;
    }
    std::size_t distinct = 0;
    // A row shorter than two bytes has no pairs and counts 0.
    for (std::size_t i = 1; i < n; ++i) {
      const std::size_t pair = (std::size_t{bytes[i - 1]} << 8) | bytes[i];
      if (stamps_[pair] != generation_) {
        stamps_[pair] = generation_;
        ++distinct;
      }
    }
    return distinct;
  }

 private:
  std::vector<std::uint32_t> stamps_;
  std::uint32_t generation_ = 0;
};

}  // namespace

bool filter_rows(const PngImage& image, FilterStrategy strategy, std::size_t first_row, std::size_t row_count,
                 std::vector<std::uint8_t>& out) {
  const std::size_t n = image.row_bytes();
  // Rejects zero-width rows and row ranges past the image height; the subtraction avoids
  // overflowing first_row + row_count.
  if (n == 0 || first_row > image.height || row_count > image.height - first_row) return false;
  // Each row costs n + 1 bytes, computed in 64 bits before the limit check; for example, n=300 and
  // 10 rows add 3010 bytes.
  const std::uint64_t total = out.size() + (std::uint64_t{n} + 1) * row_count;
  if (total > kMaxAllocationBytes) return false;
  std::size_t at = out.size();
  // Earlier contents of out stay in place, and new rows are written from at onwards.
  out.resize(static_cast<std::size_t>(total));
  const std::size_t stride = image.filter_stride();

  if (strategy == FilterStrategy::None || strategy == FilterStrategy::Sub) {
    const RowFilter filter = strategy == FilterStrategy::None ? kNone : kSub;
    for (std::size_t y = first_row; y < first_row + row_count; ++y, at += n + 1) {
      out[at] = filter;
      // None and Sub never read the row above, so no previous row is passed.
      filter_row(filter, stride, image.row(y).data(), nullptr, out.data() + at + 1, n);
    }
    return true;
  }

  // Five candidate rows side by side; the chosen one is copied out.
  const std::vector<std::uint8_t> zero_row(n, 0);
  std::vector<std::uint8_t> trial(5 * n);
  BigramCounter bigrams;
  for (std::size_t y = first_row; y < first_row + row_count; ++y, at += n + 1) {
    const std::uint8_t* row = image.row(y).data();
    // Row 0 is predicted from an all-zero row above it.
    const std::uint8_t* prev = y == 0 ? zero_row.data() : image.row(y - 1).data();
    std::size_t best = 0;
    double best_cost = 0;
    for (std::uint8_t f = kNone; f <= kPaeth; ++f) {
      std::uint8_t* candidate = trial.data() + f * n;
      filter_row(static_cast<RowFilter>(f), stride, row, prev, candidate, n);
      const double cost = strategy == FilterStrategy::Entropy ? entropy_cost(candidate, n)
                                                              : static_cast<double>(bigrams.count(candidate, n));
      // The first filter sets the baseline, and the strict comparison keeps the lower filter
      // number on equal cost.
      if (f == kNone || cost < best_cost) {
        best = f;
        best_cost = cost;
      }
    }
    out[at] = static_cast<std::uint8_t>(best);
    std::memcpy(out.data() + at + 1, trial.data() + best * n, n);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> filter_image(const PngImage& image, FilterStrategy strategy) {
  std::vector<std::uint8_t> out;
  // A false result covers both rows of zero bytes and output past the allocation limit.
  if (!filter_rows(image, strategy, 0, image.height, out)) return std::nullopt;
  return out;
}

}  // namespace fennow::engine::png_optimize
