#include "shell/process_spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "platform/os_error.hpp"
#include "shell/xdg_folders.hpp"

extern char** environ;

namespace fennow::shell {

namespace {

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  bool ready = false;
  SpawnSetup() {
    if (posix_spawnattr_init(&attributes) != 0) return;
    if (posix_spawn_file_actions_init(&actions) != 0) {
      posix_spawnattr_destroy(&attributes);
      return;
    }
    ready = true;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (!ready) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

Status spawn_detached(const std::vector<std::string>& arguments, bool search_path) {
  if (arguments.empty()) return platform::os_error(EINVAL);
  SpawnSetup setup;
  if (!setup.ready) return platform::os_error(ENOMEM);
  // The child starts clean: no inherited descriptors beyond the standard three, no blocked or
  // ignored signals (GTK and WebKit change both in this process), its own process group.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  const int failure = search_path
                          ? posix_spawnp(&child, argv[0], &setup.actions, &setup.attributes, argv.data(), environ)
                          : posix_spawn(&child, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
  if (failure != 0) return platform::os_error(failure);
  try {
    std::thread([child] {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
  } catch (...) {
    // Without a reaper the child stays a zombie until we exit; nothing else is lost.
  }
  return {};
}

Result<std::filesystem::path> SystemDesktop::local_data_folder() const { return shell::local_data_folder(); }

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
