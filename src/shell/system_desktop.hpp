#pragma once
// The desktop operations that need nothing but the system: xdg-open and starting a program. Revealing
// falls back to opening the parent folder; the GTK layer asks the file manager first.

#include <filesystem>

#include "desktop.hpp"
#include "platform/result.hpp"

namespace fennow::shell {

class SystemDesktop : public Desktop {
 public:
  [[nodiscard]] Status open_with_default_program(const std::filesystem::path& canonical) override;
  void reveal_in_file_manager(const std::filesystem::path& canonical, Started started) override;
  [[nodiscard]] Status start_program(const std::filesystem::path& canonical) override;
};

}  // namespace fennow::shell
