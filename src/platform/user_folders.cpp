/*
 * Resolves the per-user home, data, cache and runtime folders from the environment, using an
 * environment value only when it is absolute. The data and cache folders join the identifier to
 * their XDG variable, or to a fixed path under home. Home falls back to the user database, and the
 * runtime folder falls back to the cache folder.
 */
#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fennow::platform {
namespace {

// A base folder from the environment, used only when absolute (the freedesktop rule).
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): nothing here sets the environment
  // A relative or empty value, such as XDG_DATA_HOME=data, is ignored as if unset.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

Result<std::filesystem::path> application_folder(const char* variable, const char* below_home,
                                                 std::string_view identifier) {
  if (auto base = absolute_env(variable)) return *base / identifier;
  if (auto home = home_folder()) return *home / below_home / identifier;
  return unknown_path_error();
}

}  // namespace

AppError unknown_path_error(ErrorCode code) { return make_error(code, std::string(kUnknownPath)); }

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  // Fixed room for the entry's strings; an entry that needs more makes getpwuid_r fail, and no
  // folder is returned.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

Result<std::filesystem::path> application_data_folder(std::string_view identifier) {
  return application_folder("XDG_DATA_HOME", ".local/share", identifier);
}

Result<std::filesystem::path> application_cache_folder(std::string_view identifier) {
  return application_folder("XDG_CACHE_HOME", ".cache", identifier);
}

Result<std::filesystem::path> runtime_folder(std::string_view identifier) {
  // XDG_RUNTIME_DIR is used as it is, without the identifier; only the cache-folder fallback
  // carries it.
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return *runtime;
  return application_cache_folder(identifier);
}

}  // namespace fennow::platform
