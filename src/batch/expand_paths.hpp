#pragma once
// Dropped files and folders into the image entries the queue shows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.hpp"
#include "platform/result.hpp"

namespace fennow::batch {

struct ImageEntry {
  std::string path;
  std::optional<std::string> root;
  std::string relativePath;
  std::uint64_t size = 0;
  std::optional<engine::InputFormat> format;
  bool animated = false;
  friend bool operator==(const ImageEntry&, const ImageEntry&) = default;
};

struct FoundFile {
  std::filesystem::path path;
  std::string relativePath;  // below the root, for the order
};

[[nodiscard]] bool is_supported_extension(const std::filesystem::path& path);

[[nodiscard]] ImageEntry make_image_entry(const std::filesystem::path& path, const std::optional<std::string>& root,
                                          const BatchServices& services);

// Every supported file below the folder, at any depth, in display order.
[[nodiscard]] Result<std::vector<FoundFile>> list_folder_images(const std::filesystem::path& folder,
                                                                const platform::FileOps& files);

[[nodiscard]] Result<std::vector<ImageEntry>> collect_image_entries(const std::vector<std::string>& paths,
                                                                    const BatchServices& services);

void write_image_entry(std::string& out, const ImageEntry& entry);

}  // namespace fennow::batch
