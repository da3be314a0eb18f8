#pragma once
// The freedesktop folders the shell uses, named after the application identifier (the platform's
// folder rules, shared with the updater).

#include <filesystem>

#include "platform/result.hpp"
#include "platform/user_folders.hpp"

namespace fennow::shell {

// $XDG_DATA_HOME (else ~/.local/share) joined with the identifier.
[[nodiscard]] Result<std::filesystem::path> local_data_folder();
// $XDG_CACHE_HOME (else ~/.cache) joined with the identifier.
[[nodiscard]] Result<std::filesystem::path> local_cache_folder();
// $XDG_RUNTIME_DIR, else the cache folder above: where the single-instance lock and socket live.
[[nodiscard]] Result<std::filesystem::path> runtime_folder();

}  // namespace fennow::shell
