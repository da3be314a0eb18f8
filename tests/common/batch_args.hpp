#pragma once
// The arguments of a process_images command as the page sends them: the items, the image options a
// test names, and an output folder with the plain settings (no suffix, "rename" on a clash, no
// mirrored folders, modification times not kept).
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

namespace fennow::test_support {

inline nlohmann::json plain_output(const std::filesystem::path& folder) {
  return {{"outputDir", folder.string()},
          {"suffix", ""},
          {"conflict", "rename"},
          {"preserveStructure", false},
          {"keepModifiedTime", false}};
}

inline nlohmann::json process_images_args(nlohmann::json items, nlohmann::json options,
                                          const std::filesystem::path& output_folder) {
  return {{"items", std::move(items)}, {"options", std::move(options)}, {"output", plain_output(output_folder)}};
}

}  // namespace fennow::test_support
