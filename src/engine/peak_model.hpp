#pragma once
// The memory model behind expected_peak_memory (engine/peak_memory.hpp), on a header already read.

#include <cstdint>

#include "decode/picture_header.hpp"
#include "engine/options.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

[[nodiscard]] std::uint64_t expected_peak_bytes(const PictureHeader& header, InputFormat format,
                                                std::uint64_t file_bytes, const ProcessOptions& options);

}  // namespace fennow::engine
