#pragma once
// Starting other programs: an argument vector (never a shell), descriptors above 2 closed, default
// signal handling, our environment. The child is not waited for; a small thread reaps it, until
// stop_reaping().

#include <filesystem>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "platform/result.hpp"

namespace fennow::shell {

// Starts arguments[0] (looked up in PATH when `search_path`). Fails with the system's text when the
// program cannot be started (missing, not executable).
[[nodiscard]] Status spawn_detached(const std::vector<std::string>& arguments, bool search_path);

// Joins every reaper at once, leaving the children still running to the system; later children get
// none. For leaving the program: no thread may end while the exit handlers run.
void stop_reaping() noexcept;

// The desktop operations that need nothing but the system: xdg-open and starting a program. Revealing falls back to
// opening the parent folder; the GTK layer asks the file manager first.
class SystemDesktop : public Desktop {
 public:
  [[nodiscard]] Status open_with_default_program(const std::filesystem::path& canonical) override;
  void reveal_in_file_manager(const std::filesystem::path& canonical, Started started) override;
  [[nodiscard]] Status start_program(const std::filesystem::path& canonical) override;
};

}  // namespace fennow::shell
