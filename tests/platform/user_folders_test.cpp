/*
 * Checks how user folders are chosen from environment variables, falling back from the XDG
 * variable to HOME and then to the account's home in the password database. EnvironmentScope
 * changes variables for one scope and restores the old values when it ends, so cases do not leak
 * into each other.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/user_folders.hpp"

namespace fs = std::filesystem;
using namespace fennow;

namespace {

// Sets (or with nullptr removes) variables for one scope and puts the old values back.
class EnvironmentScope {
 public:
  EnvironmentScope(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      // Old values are saved before being overwritten. An unset variable is saved as nullopt, so
      // the destructor unsets it rather than setting it empty.
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
  }
  // Copying is deleted so the saved values are restored exactly once.
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;
  ~EnvironmentScope() {
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Folds a folder or its error message into one string, so a failure shows up in the comparison.
std::string text(const Result<fs::path>& folder) { return folder ? folder->string() : folder.error().message; }

TEST(UserFolders, EnvironmentThenHomeThenTheAccount) {
  // The account's home is the expected last fallback when HOME is unset or relative.
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  const std::string own_home = account->pw_dir;
  struct Case {
    const char* xdg;
    const char* home;
    std::string data;  // the data folder for identifier "id"
  };
  // An empty or relative XDG_DATA_HOME is ignored in favour of HOME/.local/share, and the
  // identifier is appended to the base. A relative HOME is ignored too.
  const std::vector<Case> cases = {
      {"/xdg", "/home/u", "/xdg/id"},
      {nullptr, "/home/u", "/home/u/.local/share/id"},
      {"", "/home/u", "/home/u/.local/share/id"},
      {"relative", "/home/u", "/home/u/.local/share/id"},
      {nullptr, nullptr, own_home + "/.local/share/id"},
      {nullptr, "relative", own_home + "/.local/share/id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    const EnvironmentScope scope{{"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}};
    EXPECT_EQ(text(platform::application_data_folder("id")), c.data);
  }
}

TEST(UserFolders, TheRuntimeFolderFallsBackToTheCacheFolder) {
  {
    const EnvironmentScope scope{{"XDG_RUNTIME_DIR", "/run/user/7"}, {"XDG_CACHE_HOME", "/cache"}};
    // XDG_RUNTIME_DIR is used as it is, with no identifier appended.
    EXPECT_EQ(text(platform::runtime_folder("id")), "/run/user/7");
  }
  // The inner scope has already restored the variables. Without both variables, the fallback is
  // HOME/.cache plus the identifier.
  const EnvironmentScope scope{{"XDG_RUNTIME_DIR", nullptr}, {"XDG_CACHE_HOME", nullptr}, {"HOME", "/home/u"}};
  EXPECT_EQ(text(platform::runtime_folder("id")), "/home/u/.cache/id");
}

}  // namespace
