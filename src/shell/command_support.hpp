#pragma once
// What more than one command body reads or writes: the canonical form of a path the page sent, and
// a JSON list of texts.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace fennow::shell {

// realpath: absolute, links and dot segments resolved; fails when the path does not exist.
[[nodiscard]] Result<std::filesystem::path> canonical_path(const std::string& path);

// ["…","…"], each item a JSON string.
[[nodiscard]] std::string json_string_list(const std::vector<std::string>& items);

}  // namespace fennow::shell
