#pragma once
// The per-user folders of the freedesktop rules, read from the environment when called: the one
// place where the shell and the updater learn where the application's data, cache and runtime
// files live, so that both always arrive at the same folders.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.hpp"

namespace fennow::platform {

// The program's name to the desktop: it names the data folder (local storage, updates) and the
// single-instance objects. Never change it, or users lose their settings.
inline constexpr std::string_view kApplicationIdentifier = "com.fennow.app";

// The failure text when no home or data folder can be found.
inline constexpr std::string_view kUnknownPath = "unknown path";

// "unknown path" with the code its caller answers with: io_error from the folder rules below, the
// updater's own unknown_path where it knows no data folder.
[[nodiscard]] AppError unknown_path_error(ErrorCode code = ErrorCode::IoError);

// $HOME when absolute, else the account's home folder from the user database.
[[nodiscard]] std::optional<std::filesystem::path> home_folder();
// $XDG_DATA_HOME when absolute, else {home}/.local/share, joined with `identifier`; "unknown path"
// without either. With the default, the one data folder of the shell and the updater.
[[nodiscard]] Result<std::filesystem::path> application_data_folder(
    std::string_view identifier = kApplicationIdentifier);
// $XDG_CACHE_HOME when absolute, else {home}/.cache, joined with `identifier`.
[[nodiscard]] Result<std::filesystem::path> application_cache_folder(
    std::string_view identifier = kApplicationIdentifier);
// $XDG_RUNTIME_DIR when absolute, else the application's cache folder: where the single-instance lock
// and socket live.
[[nodiscard]] Result<std::filesystem::path> runtime_folder(std::string_view identifier = kApplicationIdentifier);

}  // namespace fennow::platform
