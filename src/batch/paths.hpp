#pragma once
// Lexical path pieces with the semantics the planner and the folder walk need. std::filesystem
// differs on purpose-relevant points ("a/b/".filename() is empty, "a/." keeps "." as a name), so
// these work on the bytes of the path directly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennow::batch {

struct PathParts {
  bool absolute = false;
  std::vector<std::string> components;  // no empty and no "." components; ".." kept
};

[[nodiscard]] PathParts split_components(std::string_view path);
[[nodiscard]] std::string join_components(const PathParts& parts);

// The last component unless it is ".."; nothing for "", "/" and "..".
[[nodiscard]] std::optional<std::string> file_name_of(std::string_view path);
// Everything before the file name; nothing when the path has no file name.
[[nodiscard]] std::optional<PathParts> parent_of(std::string_view path);

// The components of `path` after the prefix `root`, when `path` is `root` or lies below it.
[[nodiscard]] std::optional<std::vector<std::string>> components_below(const PathParts& path, const PathParts& root);

// The name up to its last "."; a name without "." or whose only "." leads is its own stem.
[[nodiscard]] std::string_view file_stem(std::string_view name) noexcept;
// The part after the last "."; nothing when the stem rule above keeps the whole name.
[[nodiscard]] std::optional<std::string_view> file_extension(std::string_view name) noexcept;

}  // namespace fennow::batch
