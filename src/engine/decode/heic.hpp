#pragma once
// HEIC/HEIF through libheif: the picture comes back upright (libheif applies its own transforms)
// and converted to sRGB where it carries an RGB profile.

#include <cstdint>
#include <filesystem>
#include <span>

#include "engine/types.hpp"

namespace fennow::engine {

// `file` holds the whole file, read through the non-blocking regular-file guard; `path` is only
// checked for being valid UTF-8 ("File path is not valid Unicode").
[[nodiscard]] Result<DecodedImage> decode_heic(std::span<const std::uint8_t> file, const std::filesystem::path& path);

}  // namespace fennow::engine
