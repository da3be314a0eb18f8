#pragma once
// The input formats as files name them.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "engine/types.hpp"

namespace fennow::engine {

// Every input extension the engine reads, lower case, without the dot, in the order the page is told them.
[[nodiscard]] std::span<const std::string_view> supported_extensions() noexcept;

// The kind named by the path's extension (ASCII case ignored), if any.
[[nodiscard]] std::optional<InputFormat> extension_kind(const std::filesystem::path& path);

}  // namespace fennow::engine
