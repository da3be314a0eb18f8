#pragma once
// The picture's size as its header states it, read without decoding: enough to refuse work that
// cannot end well before any pixel is decoded.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/types.hpp"

namespace fennow::engine {

struct HeaderSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Width and height as stored (before any orientation); nothing for formats or headers it does not read.
[[nodiscard]] std::optional<HeaderSize> header_size(std::span<const std::uint8_t> file, InputFormat format);

}  // namespace fennow::engine
