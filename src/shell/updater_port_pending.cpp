// The updater's commands until the updater module is part of the build: both answer the updater's
// own failure wording, so the page treats them as a failed check or download.
#include "platform/text.hpp"
#include "shell/updater_port.hpp"

namespace fennow::shell {

namespace {

class PendingUpdater final : public Updater {
 public:
  json::CommandOutcome check_for_update(const nlohmann::json&) override {
    return {false, "Could not check for updates: this build has no updater"};
  }
  json::CommandOutcome download_update(const nlohmann::json&, const json::EventSink&) override {
    return {false, "Could not start update download: this build has no updater"};
  }
};

}  // namespace

Updater& system_updater() {
  static PendingUpdater updater;
  return updater;
}

bool is_installer_file_name(std::string_view name) noexcept {
  return platform::is_valid_utf8(name) && name.starts_with("Fennow-update-") && name.ends_with(".AppImage");
}

std::filesystem::path updates_folder(const std::filesystem::path& local_data_folder) {
  return local_data_folder / "updates";
}

std::string installer_launch_error(std::string_view error) {
  return "Could not launch update installer: " + std::string(error);
}

}  // namespace fennow::shell
