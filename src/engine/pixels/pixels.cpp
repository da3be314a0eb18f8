#include "pixels/pixels.hpp"

#include <utility>
#include <variant>

namespace fennow::engine {

namespace {

template <class T>
std::vector<std::uint8_t> reduce_samples(const std::vector<T>& source) {
  std::vector<std::uint8_t> reduced(source.size());
  const T* in = source.data();
  std::uint8_t* out = reduced.data();
  const std::size_t count = source.size();
  for (std::size_t i = 0; i < count; ++i) out[i] = to_8bit(in[i]);
  return reduced;
}

}  // namespace

RasterImage reduce_to_8bit(RasterImage image) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(image.samples)) {
    image.layout = layout_8bit(image.layout);  // already bytes: only a mislabelled layout changes
    return image;
  }
  std::vector<std::uint8_t> reduced =
      std::visit([](const auto& samples) { return reduce_samples(samples); }, image.samples);
  RasterImage result;
  result.layout = layout_8bit(image.layout);
  result.width = image.width;
  result.height = image.height;
  image.samples = std::vector<std::uint8_t>{};  // the deep buffer goes before the caller gets the new one
  result.samples = std::move(reduced);
  return result;
}

}  // namespace fennow::engine
