#pragma once
// A picture's size and layout as its header states them, read without decoding (a few small reads),
// for what the memory of an image is expected to be before it is decoded.

#include <cstdint>
#include <optional>

#include "decode/probe.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

struct PictureHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;  // what the decoder hands back (the larger one where it depends on data)
  std::uint64_t decoder_extra_bytes = 0;   // held by the decoder beside the picture (a progressive JPEG's coefficients)
};

// Nothing when the header cannot be read or states an empty picture. HEIC's is read by libheif: the
// primary image as it is delivered, cropped and turned.
[[nodiscard]] std::optional<PictureHeader> read_picture_header(ByteSource& source, InputFormat format);

}  // namespace fennow::engine
