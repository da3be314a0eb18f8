// The updater's commands and names as the updater module defines them.
#include <cerrno>

#include "platform/os_error.hpp"
#include "update/update.hpp"
#include "updater_port.hpp"

namespace fennow::shell {

namespace {

class ModuleUpdater final : public Updater {
 public:
  json::CommandOutcome check_for_update(const nlohmann::json& args) override {
    return update::check_for_update(args, update::default_updater_settings());
  }
  json::CommandOutcome download_update(const nlohmann::json& args, const json::EventSink& events) override {
    return update::download_update(args, events, update::default_updater_settings());
  }
  void stop_transfers() noexcept override { update::stop_transfers(); }
};

}  // namespace

Updater& system_updater() {
  static ModuleUpdater updater;
  return updater;
}

bool is_installer_file_name(std::string_view name) noexcept { return update::is_installer_file_name(name); }

std::filesystem::path updates_folder(const std::filesystem::path& local_data_folder) {
  return local_data_folder / update::kUpdatesFolderName;
}

std::string installer_launch_error(std::string_view error) {
  // The updater words it from the system's error number, which the text carries at its end.
  return update::installer_launch_error(platform::os_error_number(error).value_or(EIO));
}

}  // namespace fennow::shell
