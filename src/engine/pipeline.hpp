#pragma once
// process_image with the way its input is read set by the caller (tests stream small files or watch
// the reads of a streamed one).

#include <filesystem>

#include "engine/options.hpp"
#include "engine/types.hpp"
#include "load.hpp"

namespace fennow::engine {

[[nodiscard]] Result<ProcessedImage> process_image(const std::filesystem::path& path, const ProcessOptions& options,
                                                   const CancelProbe& is_cancelled, const ReadSettings& reading);

}  // namespace fennow::engine
