/*
 * Splits paths into components by their bytes and joins them back. Empty and "." pieces are
 * dropped and ".." is kept. The file name, parent and prefix helpers all start from
 * split_components. file_stem and file_extension work on one name.
 */
#include "paths.hpp"

#include <algorithm>

namespace fennow::batch {

// Example: "/a//./b/" gives absolute with {"a", "b"}. The empty pieces before, between and after
// the slashes are skipped, and so is ".".
PathParts split_components(std::string_view path) {
  PathParts parts;
  parts.absolute = !path.empty() && path.front() == '/';
  std::size_t at = 0;
  while (at <= path.size()) {
    // find gives npos after the last slash, which min turns into size(), so the last piece runs to
    // the end. Then at becomes size()+1 and the loop ends.
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view piece = path.substr(at, end - at);
    if (!piece.empty() && piece != ".") parts.components.emplace_back(piece);
    at = end + 1;
  }
  return parts;
}

std::string join_components(const PathParts& parts) {
  std::string out = parts.absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.components.size(); ++i) {
    if (i > 0) out += '/';
    out += parts.components[i];
  }
  return out;
}

std::optional<std::string> file_name_of(std::string_view path) {
  PathParts parts = split_components(path);
  // A path that ends in ".." has no file name. For example, "a/.." gives nothing, the same as ""
  // and "/".
  if (parts.components.empty() || parts.components.back() == "..") return std::nullopt;
  return std::move(parts.components.back());
}

std::optional<PathParts> parent_of(std::string_view path) {
  PathParts parts = split_components(path);
  if (parts.components.empty() || parts.components.back() == "..") return std::nullopt;
  parts.components.pop_back();
  return parts;
}

std::optional<std::vector<std::string>> components_below(const PathParts& path, const PathParts& root) {
  // Components are compared whole, so "/a/bc" is not below "/a/b". A path equal to root gives an
  // empty vector.
  if (path.absolute != root.absolute || path.components.size() < root.components.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.components.size(); ++i) {
    if (path.components[i] != root.components[i]) return std::nullopt;
  }
  return std::vector<std::string>(path.components.begin() + static_cast<std::ptrdiff_t>(root.components.size()),
                                  path.components.end());
}

std::string_view file_stem(std::string_view name) noexcept {
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  // For a dot at 0, as in ".bashrc", the whole name is the stem. "a.tar.gz" gives the stem "a.tar"
  // and "name." gives "name".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<std::string_view> file_extension(std::string_view name) noexcept {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // "name." has an empty extension, which is still present. ".bashrc" has none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace fennow::batch
