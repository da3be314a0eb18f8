#include "system_desktop.hpp"

#include "process_spawn.hpp"

namespace fennow::shell {

Status SystemDesktop::open_with_default_program(const std::filesystem::path& canonical) {
  // The canonical path begins with "/", so xdg-open can never take it for an option.
  return spawn_detached({"xdg-open", canonical.native()}, true);
}

void SystemDesktop::reveal_in_file_manager(const std::filesystem::path& canonical, Started started) {
  started(open_with_default_program(canonical.parent_path()));
}

Status SystemDesktop::start_program(const std::filesystem::path& canonical) {
  return spawn_detached({canonical.native()}, false);
}

}  // namespace fennow::shell
