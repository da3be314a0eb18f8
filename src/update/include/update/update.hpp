#pragma once
// The updater's public face: the two command bodies the shell wires to the page, the product's fixed
// settings, and the installer names and folder that the shell's installer launch shares with the
// download. Both commands block until they are done: the shell runs each on a worker thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/command.hpp"
#include "platform/result.hpp"

namespace fennow::update {

// The only build an accepted manifest may name.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::string_view kUpdatesFolderName = "updates";
// Installers are "Fennow-update-{safe version}.AppImage"; while they arrive, the same name + ".part".
inline constexpr std::string_view kInstallerPrefix = "Fennow-update-";
inline constexpr std::string_view kInstallerSuffix = ".AppImage";
inline constexpr std::string_view kPartialSuffix = ".part";
inline constexpr std::string_view kDownloadProgressEvent = "update-download-progress";

struct UpdaterSettings {
  std::string base_url;  // the downloads area: an absolute https URL ending in "/downloads/"
  std::string platform;  // the platform an accepted manifest names
  std::optional<std::filesystem::path> data_folder;    // the application's data folder; none: "unknown path"
  std::chrono::milliseconds manifest_timeout{5000};    // one deadline for the whole manifest fetch
  std::chrono::milliseconds download_timeout{600000};  // one deadline for the whole installer transfer
  // Replaces the trust anchors (tests, the driver); none: the system's certificate store.
  // Certificates are verified either way.
  std::optional<std::filesystem::path> ca_file;
};

// The product's settings: the build's base URL, kUpdatePlatform, the application's data folder as the
// platform finds it at first use (the shell's own), 5 s and 600 s, the system's trust anchors.
[[nodiscard]] const UpdaterSettings& default_updater_settings();

// The updates folder of these settings; fails with "unknown path" when they know no data folder.
[[nodiscard]] Result<std::filesystem::path> updates_folder(const UpdaterSettings& settings);

// The version with every Unicode scalar other than A-Z, a-z, 0-9, "-" and "." replaced by one "_".
[[nodiscard]] std::string safe_version(std::string_view version);
// kInstallerPrefix + safe_version(version) + kInstallerSuffix.
[[nodiscard]] std::string installer_file_name(std::string_view version);
// Whether a file name is named like the installers: valid UTF-8 with the prefix and the suffix, case
// included.
[[nodiscard]] bool is_installer_file_name(std::string_view name) noexcept;

// "Could not launch update installer: {os text}", for the shell when starting the installer fails.
[[nodiscard]] std::string installer_launch_error(int error_number);

// Fetches, reads and validates "latest.json"; answers the manifest as compact JSON. Arguments are
// not read.
[[nodiscard]] json::CommandOutcome check_for_update(const nlohmann::json& args, const UpdaterSettings& settings);

// Reads and validates the argument "manifest" again, downloads its installer into the updates folder
// with "update-download-progress" events, verifies its SHA-256 digest and answers the installer's path
// as a JSON string. A second download of an installer that is still arriving is refused.
[[nodiscard]] json::CommandOutcome download_update(const nlohmann::json& args, const json::EventSink& events,
                                                   const UpdaterSettings& settings);

// Ends every transfer of the two commands at once, waking those that wait for the network, and
// refuses later ones: the commands answer their failure, and leaving the program waits for no download.
void stop_transfers() noexcept;

}  // namespace fennow::update
