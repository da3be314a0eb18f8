// The updater's commands and names as the updater module defines them.
#include "update/update.hpp"
#include "updater_port.hpp"

namespace fennow::shell {

namespace {

// Each method forwards to the update module, fetching default_updater_settings() anew on every
// call.
class ModuleUpdater final : public Updater {
 public:
  json::CommandOutcome check_for_update(const nlohmann::json& args) override {
    return update::check_for_update(args, update::default_updater_settings());
  }
  json::CommandOutcome download_update(const nlohmann::json& args, const json::EventSink& events) override {
    return update::download_update(args, events, update::default_updater_settings());
  }
  // Being noexcept, a throw from the module ends the program.
  void stop_transfers() noexcept override { update::stop_transfers(); }
  Result<std::filesystem::path> updates_folder() const override {
    return update::updates_folder(update::default_updater_settings());
  }
};

}  // namespace

Updater& system_updater() {
  // A function-local static: built on first use, and every caller shares the one instance.
  static ModuleUpdater updater;
  return updater;
}

bool is_installer_file_name(std::string_view name) noexcept { return update::is_installer_file_name(name); }

std::string installer_launch_error(int error_number) { return update::installer_launch_error(error_number); }

}  // namespace fennow::shell
