#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "update/update.hpp"

namespace fennow::update {
namespace {

TEST(InstallerNamesTest, SafeVersionsStayOneFileNameDirectlyInTheFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.2.0", "Fennow-update-1.2.0.AppImage"},
      {"1.4.0-rc.1", "Fennow-update-1.4.0-rc.1.AppImage"},
      {"2.0 beta/1", "Fennow-update-2.0_beta_1.AppImage"},
      {"1.0 (build 5)", "Fennow-update-1.0__build_5_.AppImage"},
      {"1.0+\xC3\xA9", "Fennow-update-1.0__.AppImage"},    // é is two bytes but one character
      {"\xF0\x9F\x98\x80/", "Fennow-update-__.AppImage"},  // so is a four-byte one
      {"C:\\x", "Fennow-update-C__x.AppImage"},
      {"..", "Fennow-update-...AppImage"},
      {"", "Fennow-update-.AppImage"},
  };
  for (const auto& [version, name] : cases) {
    SCOPED_TRACE(version);
    EXPECT_EQ(installer_file_name(version), name);
    EXPECT_TRUE(is_installer_file_name(name));
    EXPECT_EQ(std::filesystem::path(name).filename(), name);
  }
}

TEST(InstallerNamesTest, WhatTheLaunchAccepts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Fennow-update-1.2.0.AppImage", true},
      {"Fennow-update-1.2.0.AppImage.part", false},
      {"Fennow-update-1.2.0.appimage", false},
      {"fennow-update-1.2.0.AppImage", false},
      {"1.2.0.AppImage", false},
      {"Fennow-update-\xff.AppImage", false},  // not a name the updater writes
  };
  for (const auto& [name, accepted] : cases) EXPECT_EQ(is_installer_file_name(name), accepted) << name;
  EXPECT_EQ(installer_launch_error(13), "Could not launch update installer: Permission denied (os error 13)");
}

// Without HOME and XDG_DATA_HOME the updater still finds the folder the shell uses: the account's
// home from the user database. A child process of its own, so that the settings are made anew there.
TEST(DataFolderTest, TheUpdaterFindsTheShellsFolderWithoutHome) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        const passwd* account = ::getpwuid(::geteuid());
        const bool same =
            account != nullptr && default_updater_settings().data_folder ==
                                      std::filesystem::path(account->pw_dir) / ".local/share/com.fennow.app";
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  UpdaterSettings settings;
  EXPECT_EQ(updates_folder(settings).error().message, "unknown path");
  settings.data_folder = "/data/com.fennow.app";
  EXPECT_EQ(*updates_folder(settings), "/data/com.fennow.app/updates");
}

}  // namespace
}  // namespace fennow::update
