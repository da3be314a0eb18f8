#pragma once
// Facts about the machine the process runs on.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace fennow::platform {

// Logical processors this process may run on (its affinity mask); 0 when that cannot be told.
[[nodiscard]] unsigned usable_processor_count() noexcept;

// Bytes this process can still take: the kernel's MemAvailable, lowered to the room a memory cgroup
// leaves (v2 memory.max minus memory.current, v1 memory.limit_in_bytes minus memory.usage_in_bytes,
// for the process's group and every group above it). Nothing when MemAvailable cannot be read.
// `root` stands for the file system's root (tests lay out a tree of their own).
[[nodiscard]] std::optional<std::uint64_t> available_memory(const std::filesystem::path& root = "/");

}  // namespace fennow::platform
