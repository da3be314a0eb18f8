#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.hpp"

namespace fennow::platform {
namespace fs = std::filesystem;

namespace {

// Limits at or above this are how cgroup v1 writes "no limit" (a page-rounded INT64_MAX).
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::uint64_t> read_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_number_file(const fs::path& path) {
  const auto text = read_text(path);
  if (!text) return std::nullopt;
  return read_number(*text);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool has_word(std::string_view list, std::string_view word) {
  const auto words = split(list, ',');
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::optional<std::uint64_t> mem_available(const fs::path& root) {
  const auto text = read_text(root / "proc/meminfo");
  if (!text) return std::nullopt;
  for (const std::string_view line : split(*text, '\n')) {
    constexpr std::string_view key = "MemAvailable:";
    if (!line.starts_with(key)) continue;
    const auto kib = read_number(line.substr(key.size()));
    if (!kib || *kib > UINT64_MAX / 1024) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

struct Hierarchy {
  bool version2 = false;
  fs::path top;    // where the hierarchy is mounted
  fs::path group;  // the process's group in it
};

// The memory hierarchies this process belongs to, from its groups and the mounts.
std::vector<Hierarchy> memory_hierarchies(const fs::path& root) {
  std::vector<Hierarchy> found;
  const auto groups = read_text(root / "proc/self/cgroup");
  const auto mounts = read_text(root / "proc/self/mountinfo");
  if (!groups || !mounts) return found;
  std::optional<std::string_view> v2_group, v1_group;
  for (const std::string_view line : split(*groups, '\n')) {
    const auto fields = split(line, ':');  // id:controllers:path (the path may hold colons)
    if (fields.size() < 3) continue;
    const std::string_view path = line.substr(fields[0].size() + fields[1].size() + 2);
    if (fields[0] == "0" && fields[1].empty()) v2_group = path;
    if (has_word(fields[1], "memory")) v1_group = path;
  }
  for (const std::string_view line : split(*mounts, '\n')) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const bool version2 = type == "cgroup2";
    if (!version2 && !(type == "cgroup" && has_word(dash[3], "memory"))) continue;
    const auto group = version2 ? v2_group : v1_group;
    if (!group) continue;
    // The group's path is relative to the hierarchy's root; a mount of a subtree shows only that
    // subtree, and a group outside it (another namespace) is read at the mount itself.
    const std::string_view mount_root = fields[3];
    std::string_view relative = *group;
    if (mount_root != "/" && relative.starts_with(mount_root)) {
      relative.remove_prefix(mount_root.size());
    } else if (mount_root != "/") {
      relative = "";
    }
    const fs::path top = root / fs::path(std::string(fields[4])).relative_path();
    found.push_back({version2, top, top / fs::path(std::string(relative)).relative_path()});
  }
  return found;
}

// The least room any group from the process's up to the mount leaves.
std::optional<std::uint64_t> room_in(const Hierarchy& hierarchy) {
  const char* limit_name = hierarchy.version2 ? "memory.max" : "memory.limit_in_bytes";
  const char* usage_name = hierarchy.version2 ? "memory.current" : "memory.usage_in_bytes";
  std::optional<std::uint64_t> least;
  fs::path group = hierarchy.group.lexically_normal();
  const fs::path top = hierarchy.top.lexically_normal();
  for (int depth = 0; depth < 64; ++depth) {
    const auto limit = read_number_file(group / limit_name);  // v2 writes "max" for none: no number
    if (limit && *limit < kNoLimit) {
      const std::uint64_t used = read_number_file(group / usage_name).value_or(0);
      const std::uint64_t room = used < *limit ? *limit - used : 0;
      least = least ? std::min(*least, room) : room;
    }
    if (group == top || !group.has_relative_path() || group.parent_path() == group) break;
    group = group.parent_path();
    if (group.native().size() < top.native().size()) break;
  }
  return least;
}

}  // namespace

std::optional<std::uint64_t> available_memory(const fs::path& root) {
  std::optional<std::uint64_t> available;
  try {
    available = mem_available(root);
    if (!available) return std::nullopt;
    for (const Hierarchy& hierarchy : memory_hierarchies(root)) {
      if (const auto room = room_in(hierarchy)) available = std::min(*available, *room);
    }
  } catch (...) {
    // Groups that cannot be read leave what the kernel said.
  }
  return available;
}

}  // namespace fennow::platform
