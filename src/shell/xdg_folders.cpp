/*
 * Resolves the shell's folders through the platform functions; the cache and runtime folders are
 * keyed by kIdentifier, the data folder is not.
 */
#include "xdg_folders.hpp"

#include "app_config.hpp"

namespace fennow::shell {

Result<std::filesystem::path> local_data_folder() { return platform::program_data_folder(); }

Result<std::filesystem::path> local_cache_folder() { return platform::application_cache_folder(kIdentifier); }

Result<std::filesystem::path> runtime_folder() { return platform::runtime_folder(kIdentifier); }

}  // namespace fennow::shell
