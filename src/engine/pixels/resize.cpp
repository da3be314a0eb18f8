#include "pixels/resize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "pixels/pixels.hpp"
#include "pixels/resample.hpp"

namespace fennow::engine {

namespace {

double at_least_one(std::uint32_t value) { return static_cast<double>(std::max<std::uint32_t>(value, 1)); }

// The scale the mode asks for; nothing for a mode that keeps the size.
std::optional<double> scale_for(std::uint32_t width, std::uint32_t height, const ResizeMode& mode) {
  const double w = width;
  const double h = height;
  switch (mode.mode) {
    case ResizeMode::Kind::None: return std::nullopt;
    case ResizeMode::Kind::LongEdge: return at_least_one(mode.pixels) / std::max(w, h);
    case ResizeMode::Kind::Width: return at_least_one(mode.pixels) / w;
    case ResizeMode::Kind::Height: return at_least_one(mode.pixels) / h;
    case ResizeMode::Kind::Fit: return std::min(at_least_one(mode.width) / w, at_least_one(mode.height) / h);
    case ResizeMode::Kind::Percent: {
      // Clamped in single precision, divided in double; NaN fails both tests and stays NaN, which
      // then rounds to the smallest size below, as any other meaningless scale would.
      float percent = mode.percent;
      if (percent < 1.0f) percent = 1.0f;
      if (percent > 100.0f) percent = 100.0f;
      return static_cast<double>(percent) / 100.0;
    }
  }
  return std::nullopt;
}

// round(side × scale), halves away from zero, limited to 1..2^32-1 (NaN gives 1).
std::uint32_t scaled_side(std::uint32_t side, double scale) {
  const double scaled = std::round(static_cast<double>(side) * scale);
  if (!(scaled >= 1.0)) return 1;
  if (scaled >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(scaled);
}

}  // namespace

PictureSize target_size(std::uint32_t width, std::uint32_t height, const ResizeMode& mode) noexcept {
  const PictureSize same{width, height};
  if (width == 0 || height == 0) return same;
  const std::optional<double> scale = scale_for(width, height, mode);
  if (!scale || *scale >= 1.0) return same;
  // Scales below 1 never grow a side past its own length; min() only guards against NaN.
  return PictureSize{std::min(scaled_side(width, *scale), width), std::min(scaled_side(height, *scale), height)};
}

Result<RasterImage> resize_image(RasterImage image, const ResizeMode& mode) {
  try {
    RasterImage reduced = reduce_to_8bit(std::move(image));
    const PictureSize size = target_size(reduced.width, reduced.height, mode);
    if (size == PictureSize{reduced.width, reduced.height}) return reduced;
    return resample::lanczos3(reduced, size.width, size.height);
  } catch (const std::bad_alloc&) {
    return make_error("resize_failed", "Out of memory while resizing");
  }
}

}  // namespace fennow::engine
