#pragma once
// HEIC/HEIF through libheif, read through libheif's reader interface from a ByteSource: libheif never
// opens a path itself. The picture comes back upright (libheif applies its own transforms), with its
// ICC profile and EXIF block for load_image to handle as it does every other decoder's.

#include <cstdint>
#include <optional>

#include "decode/decoders.hpp"
#include "decode/picture_header.hpp"
#include "decode/probe.hpp"

namespace fennow::engine {

// A source that ends early or fails while it is read fails the decode (decode_failed, in libheif's
// own form of text), whatever libheif made of the bytes it got.
[[nodiscard]] Result<DecoderOutput> decode_heic(const DecoderInput& input);

// The primary image's size as libheif delivers it (cropped and turned), and what libheif holds beside
// it while decoding, from the file's boxes alone; nothing when libheif cannot read them.
[[nodiscard]] std::optional<PictureHeader> read_heic_header(ByteSource& source);

}  // namespace fennow::engine
