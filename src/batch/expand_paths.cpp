#include "expand_paths.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "batch/item_result.hpp"
#include "engine/formats.hpp"
#include "paths.hpp"
#include "platform/text.hpp"

namespace fennow::batch {
namespace fs = std::filesystem;

namespace {

// One open folder of the descent: its entries and how far they have been gone through.
struct Frame {
  fs::path folder;
  std::string relative;  // below the root, "" for the root itself
  std::vector<std::string> names;
  std::size_t next = 0;
};

}  // namespace

bool is_supported_extension(const fs::path& path) { return engine::extension_kind(path).has_value(); }

ImageEntry make_image_entry(const fs::path& path, const std::optional<std::string>& root,
                            const BatchServices& services) {
  const engine::FormatProbe probe = services.probe_format(path);
  ImageEntry entry;
  entry.path = platform::path_text(path);
  entry.root = root;
  std::optional<std::vector<std::string>> below;
  if (root) below = components_below(split_components(path.native()), split_components(*root));
  if (below && !below->empty()) {
    PathParts relative;
    relative.components = std::move(*below);
    entry.relativePath = platform::lossy_utf8(join_components(relative));
  } else {
    entry.relativePath = platform::lossy_utf8(file_name_of(path.native()).value_or(""));
  }
  if (auto info = services.files->metadata(path); info.ok()) entry.size = info->size;
  entry.format = probe.format;
  entry.animated = probe.animated;
  return entry;
}

Result<std::vector<FoundFile>> list_folder_images(const fs::path& folder, const platform::FileOps& files) {
  std::vector<FoundFile> found;
  auto root_info = files.metadata(folder);
  FENNOW_ASSIGN_OR_RETURN(auto root_names, files.list_directory(folder));

  // Walked with an explicit stack (a deep tree cannot exhaust the thread's stack). A folder already
  // entered in this walk (the same device and inode) is not entered again: a link back to an ancestor
  // cannot loop, and a folder reached through several links is listed once, where the walk first
  // reached it, so links that branch cost one visit per real folder rather than one per path.
  std::vector<Frame> stack;
  stack.push_back(Frame{folder, "", std::move(root_names), 0});
  std::set<std::pair<dev_t, ino_t>> entered;
  if (root_info.ok()) entered.emplace(root_info->device, root_info->inode);

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = frame.names[frame.next++];
    fs::path path = frame.folder / name;
    std::string relative = frame.relative.empty() ? name : frame.relative + "/" + name;
    auto info = files.metadata(path);
    if (!info) continue;  // vanished or a broken link
    if (info->is_directory) {
      const std::pair identity{info->device, info->inode};
      if (entered.contains(identity)) continue;
      FENNOW_ASSIGN_OR_RETURN(auto names, files.list_directory(path));
      entered.insert(identity);
      stack.push_back(Frame{std::move(path), std::move(relative), std::move(names), 0});
    } else if (info->is_regular && is_supported_extension(path)) {
      found.push_back(FoundFile{std::move(path), std::move(relative)});
    }
  }

  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i)
    keys.emplace_back(platform::lower_unicode(platform::lossy_utf8(found[i].relativePath)), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FoundFile> sorted;
  sorted.reserve(found.size());
  for (const auto& key : keys) sorted.push_back(std::move(found[key.second]));
  return sorted;
}

Result<std::vector<ImageEntry>> collect_image_entries(const std::vector<std::string>& paths,
                                                      const BatchServices& services) {
  std::vector<ImageEntry> entries;
  for (const std::string& text : paths) {
    const fs::path path(text);
    auto info = services.files->metadata(path);
    if (!info) continue;
    if (info->is_directory) {
      FENNOW_ASSIGN_OR_RETURN(auto found, list_folder_images(path, *services.files));
      for (const FoundFile& file : found) entries.push_back(make_image_entry(file.path, text, services));
    } else if (info->is_regular && is_supported_extension(path)) {
      entries.push_back(make_image_entry(path, std::nullopt, services));
    }
  }
  return entries;
}

void write_image_entry(std::string& out, const ImageEntry& entry) {
  JsonObjectWriter object(out);
  object.string("path", entry.path);
  object.optional_string("root", entry.root);
  object.string("relativePath", entry.relativePath);
  object.unsigned_number("size", entry.size);
  if (entry.format) {
    object.string("format", engine::json_text(*entry.format));
  } else {
    object.raw("format", "null");
  }
  object.boolean("animated", entry.animated);
  object.finish();
}

}  // namespace fennow::batch
