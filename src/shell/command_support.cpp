/*
 * Holds helpers shared by command bodies: canonical_path checks a page path before resolving it
 * through the system file operations, and json_string_list writes each item as an escaped JSON
 * string inside an array.
 */
#include "command_support.hpp"

#include "json/json_writer.hpp"
#include "platform/file.hpp"
#include "platform/file_ops.hpp"

namespace fennow::shell {

Result<std::filesystem::path> canonical_path(const std::string& path) {
  if (auto checked = platform::check_path(path); !checked) return std::move(checked).error();
  return platform::system_file_ops().canonical(path);
}

std::string json_string_list(const std::vector<std::string>& items) {
  std::string out;
  json::append_json_array(out, items,
                          [](std::string& text, const std::string& item) { json::append_json_string(text, item); });
  return out;
}

}  // namespace fennow::shell
