#pragma once
// What process_image is expected to hold at its peak for one input, told from the file's header
// without decoding it, so that a batch can keep the images it runs at once within its memory.

#include <cstdint>
#include <filesystem>

#include "engine/options.hpp"

namespace fennow::engine {

// Bytes. A file whose header cannot be read (it will fail early) is expected to cost about itself.
[[nodiscard]] std::uint64_t expected_peak_memory(const std::filesystem::path& path, const ProcessOptions& options);

}  // namespace fennow::engine
