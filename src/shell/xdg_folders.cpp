#include "shell/xdg_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/app_config.hpp"

namespace fennow::shell {

namespace {

// A base folder from the environment, used only when absolute (the freedesktop rule).
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

Result<std::filesystem::path> base_folder(const char* variable, const char* fallback_below_home) {
  if (auto base = absolute_env(variable)) return *base;
  if (auto home = home_folder()) return *home / fallback_below_home;
  return make_error("io_error", std::string(kUnknownPath));
}

}  // namespace

Result<std::filesystem::path> local_data_folder() {
  auto base = base_folder("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / kIdentifier;
}

Result<std::filesystem::path> local_cache_folder() {
  auto base = base_folder("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / kIdentifier;
}

Result<std::filesystem::path> runtime_folder() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return *runtime;
  return local_cache_folder();
}

}  // namespace fennow::shell
