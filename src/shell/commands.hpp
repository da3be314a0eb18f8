#pragma once
// The shell's command bodies, each in a file named after its command: plain functions over the
// services they need, each answering a CommandOutcome (the compact JSON answer or the plain rejection
// text) or, where the answer must come before what follows it, the call's Reply.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/batch.hpp"
#include "desktop.hpp"
#include "json/command.hpp"
#include "reply.hpp"
#include "updater_port.hpp"

namespace fennow::shell {

using json::CommandOutcome;
using json::EventSink;

struct CommandServices {
  batch::Runtime& runtime;  // the batch state, running commands and engine workers main owns
  Desktop& desktop;
  Updater& updater;
  EventSink events;
  std::vector<std::string> command_line;  // as started, program path first
  const batch::BatchServices* batch = &batch::default_services();
};

inline constexpr std::string_view kResultMissing = "Result path no longer exists";
inline constexpr std::string_view kInstallerMissing = "Downloaded installer no longer exists";
inline constexpr std::string_view kInvalidInstaller = "Invalid update installer path";

// {"version":…,"heic":true,"supportedExtensions":[…]}
[[nodiscard]] std::string app_info_json();

// The arguments after the program path that name something that exists, as written (a relative one
// against `base` when given, else the working directory). Texts that are not UTF-8 are left out: the
// page could not hand them back intact.
[[nodiscard]] std::vector<std::string> existing_paths(const std::vector<std::string>& arguments,
                                                      const std::filesystem::path& base = {});
[[nodiscard]] CommandOutcome startup_paths(const CommandServices& services);

// Answers through `answer`, once: at once, or for a file to reveal once the file manager or the
// fallback has answered.
void open_result(const nlohmann::json& args, Desktop& desktop, std::function<void(const CommandOutcome&)> answer);

// The six lines of the diagnostics file.
[[nodiscard]] std::string diagnostics_text();
[[nodiscard]] CommandOutcome export_diagnostics(const nlohmann::json& args);

// The canonical installer, when it lies in the canonical updates folder of `updater` and is named like one.
[[nodiscard]] Result<std::filesystem::path> checked_installer(const std::string& path, const Updater& updater);
// Starts the checked installer, answers, then asks the application to end.
void install_update(CommandServices& services, const nlohmann::json& args, Reply& reply);

// Runs the preview of one image: the PreviewResponse or "{code}|{message}". render_preview splits its
// work on the workers bound to the calling thread; preview_image binds `workers`.
[[nodiscard]] CommandOutcome render_preview(const std::filesystem::path& path, const engine::ProcessOptions& options);
[[nodiscard]] CommandOutcome preview_image(const nlohmann::json& args, const engine::Workers& workers);

}  // namespace fennow::shell
