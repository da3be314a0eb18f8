/*
 * Builds the updater's default settings once, and derives from them the updates folder and the
 * installer file names. The data folder in the settings is optional. When it is absent,
 * updates_folder returns an unknown-path error instead of a path. An installer name is the fixed
 * prefix, then the version cut down to ASCII letters, digits, '-' and '.', then the fixed suffix.
 */
#include "platform/os_error.hpp"
#include "platform/text.hpp"
#include "platform/user_folders.hpp"
#include "update/update.hpp"

#ifndef FENNOW_UPDATE_BASE_URL
#error "FENNOW_UPDATE_BASE_URL comes from the build"
#endif

namespace fennow::update {
namespace {

bool is_kept_in_file_names(char ch) noexcept {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
}

}  // namespace

const UpdaterSettings& default_updater_settings() {
  // A function-local static, so the settings are built on the first call and that same object is
  // returned on every later call. If the folder lookup fails, data_folder is left empty and the
  // call itself does not fail.
  static const UpdaterSettings settings{
      FENNOW_UPDATE_BASE_URL,
      std::string(kUpdatePlatform),
      // The shell's data folder too; install_update takes its updates folder from these settings.
      [] {
        Result<std::filesystem::path> folder = platform::application_data_folder();
        return folder ? std::optional<std::filesystem::path>(*folder) : std::nullopt;
      }(),
      std::chrono::seconds(5),
      std::chrono::seconds(600),
      std::nullopt,
  };
  return settings;
}

Result<std::filesystem::path> updates_folder(const UpdaterSettings& settings) {
  if (!settings.data_folder) return platform::unknown_path_error(ErrorCode::UnknownPath);
  return *settings.data_folder / kUpdatesFolderName;
}

std::string safe_version(std::string_view version) {
  std::string safe;
  safe.reserve(version.size());
  for (const char ch : version) {
    if (is_kept_in_file_names(ch)) {
      safe += ch;
    } else if ((static_cast<unsigned char>(ch) & 0xC0U) != 0x80U) {
      safe += '_';  // one for each scalar: its continuation bytes add nothing
    }
  }
  return safe;
}

std::string installer_file_name(std::string_view version) {
  return std::string(kInstallerPrefix) + safe_version(version) + std::string(kInstallerSuffix);
}

bool is_installer_file_name(std::string_view name) noexcept {
  return platform::is_valid_utf8(name) && name.starts_with(kInstallerPrefix) && name.ends_with(kInstallerSuffix);
}

std::string installer_launch_error(int error_number) {
  return "Could not launch update installer: " + platform::os_error_text(error_number);
}

}  // namespace fennow::update
