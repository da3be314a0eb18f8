#pragma once
// The updater as the shell uses it: its two command bodies, its installer names and folder, and the
// text of a failed installer start.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/command.hpp"
#include "platform/result.hpp"

namespace fennow::shell {

class Updater {
 public:
  Updater() = default;
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;
  virtual ~Updater() = default;

  [[nodiscard]] virtual json::CommandOutcome check_for_update(const nlohmann::json& args) = 0;
  [[nodiscard]] virtual json::CommandOutcome download_update(const nlohmann::json& args,
                                                             const json::EventSink& events) = 0;
  // Ends the running transfers at once and refuses later ones: the program is leaving.
  virtual void stop_transfers() noexcept {}
  // Where downloads put the installers: the only folder an installer is started from. "unknown path"
  // when there is no data folder.
  [[nodiscard]] virtual Result<std::filesystem::path> updates_folder() const = 0;
};

// The updater of this build.
[[nodiscard]] Updater& system_updater();

// Whether a file name is one a downloaded installer gets: "<prefix><safe version><suffix>".
[[nodiscard]] bool is_installer_file_name(std::string_view name) noexcept;
// "Could not launch update installer: {os text}"
[[nodiscard]] std::string installer_launch_error(int error_number);

}  // namespace fennow::shell
