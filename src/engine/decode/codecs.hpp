#pragma once
// The decoding side of each format's row (format_table.hpp): its animation check and its decoder.

#include <cstdint>
#include <span>

#include "decode/decoders.hpp"
#include "decode/probe.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

struct FormatCodec {
  InputFormat format;
  bool (*is_animated)(ByteSource& source);  // null: never animated
  Result<DecoderOutput> (*decode)(const DecoderInput& input);
};

[[nodiscard]] const FormatCodec& codec_of(InputFormat format) noexcept;

}  // namespace fennow::engine
