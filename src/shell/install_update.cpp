#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "command_support.hpp"
#include "commands.hpp"
#include "json/json_form.hpp"
#include "platform/file_ops.hpp"

namespace fennow::shell {

Result<std::filesystem::path> checked_installer(const std::string& path, const Updater& updater) {
  auto installer = canonical_path(path);
  if (!installer) return make_error("io_error", std::string(kInstallerMissing));
  auto updates = updater.updates_folder();
  if (!updates) return std::move(updates).error();
  auto folder = platform::system_file_ops().canonical(*updates);
  if (!folder) return std::move(folder).error();

  // Component by component: "/x/updates2/…" is not inside "/x/updates".
  auto inside = installer->begin();
  bool contained = true;
  for (const auto& component : *folder) {
    if (inside == installer->end() || *inside != component) {
      contained = false;
      break;
    }
    ++inside;
  }
  contained = contained && inside != installer->end();
  if (!contained || !is_installer_file_name(installer->filename().native())) {
    return make_error("io_error", std::string(kInvalidInstaller));
  }
  // Only what the download left there runs: a regular file of this user, named directly (a link
  // in its place was put there by someone else).
  struct stat as_named {};
  struct stat resolved {};
  if (::lstat(path.c_str(), &as_named) != 0 || S_ISLNK(as_named.st_mode) ||
      ::lstat(installer->c_str(), &resolved) != 0 || !S_ISREG(resolved.st_mode) || resolved.st_uid != ::geteuid()) {
    return make_error("io_error", std::string(kInvalidInstaller));
  }
  return installer;
}

void install_update(CommandServices& services, const nlohmann::json& args, Reply& reply) {
  auto path = json::read_argument<std::string>("install_update", args, "path", json::read_string);
  if (!path) return reply.fail(path.error().message);
  auto installer = checked_installer(*path, services.updater);
  if (!installer) return reply.fail(installer.error().message);
  if (Status started = services.desktop.start_program(*installer); !started) {
    return reply.fail(installer_launch_error(started.error().os_error.value_or(EIO)));
  }
  reply.succeed("null");
  services.desktop.request_exit(0);  // after the answer: the exit follows it through the main queue
}

}  // namespace fennow::shell
