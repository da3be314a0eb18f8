#pragma once
// A drop's text/uri-list as local paths: file URIs of this machine only, percent escapes decoded.

#include <string>
#include <string_view>
#include <vector>

namespace fennow::shell {

// Lines of the list (comments and blanks skipped), or the URIs GTK already split.
[[nodiscard]] std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);
[[nodiscard]] std::vector<std::string> split_uri_list(std::string_view list);

}  // namespace fennow::shell
