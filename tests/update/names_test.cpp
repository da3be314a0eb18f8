#include <gtest/gtest.h>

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
  };
  for (const auto& [name, accepted] : cases) EXPECT_EQ(is_installer_file_name(name), accepted) << name;
  EXPECT_EQ(installer_launch_error(13), "Could not launch update installer: Permission denied (os error 13)");
}

TEST(DataFolderTest, XdgDataHomeThenHome) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    std::optional<std::filesystem::path> folder;
  };
  const std::vector<Case> cases = {
      {"/data", "/home/u", "/data/com.fennow.app"},
      {nullptr, "/home/u", "/home/u/.local/share/com.fennow.app"},
      {"", "/home/u", "/home/u/.local/share/com.fennow.app"},
      {"relative", "/home/u", "/home/u/.local/share/com.fennow.app"},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "relative", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(application_data_folder(c.xdg_data_home, c.home), c.folder);

  UpdaterSettings settings;
  EXPECT_EQ(updates_folder(settings).error().message, "unknown path");
  settings.data_folder = "/data/com.fennow.app";
  EXPECT_EQ(*updates_folder(settings), "/data/com.fennow.app/updates");
}

}  // namespace
}  // namespace fennow::update
