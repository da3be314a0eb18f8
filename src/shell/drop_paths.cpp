/*
 * Turns dropped URI text into local path strings. split_uri_list cuts a text/uri-list into URI
 * lines. paths_from_uris decodes each URI through path_of and keeps only the results that are
 * valid UTF-8, so the page can hand them back intact.
 */
#include "drop_paths.hpp"

#include <optional>

#include "platform/text.hpp"

namespace fennow::shell {

namespace {

std::optional<std::string> path_of(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = uri[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return std::nullopt;
  }
  std::string_view rest = uri.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;  // another machine's file
  rest = rest.substr(slash);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A % must be followed by two hex digits: "a%20b" gives "a b", while "a%2" or "a%zz" rejects
    // the whole URI.
    if (rest[i] == '%' && i + 2 < rest.size() && platform::hex_digit_value(rest[i + 1]) >= 0 &&
        platform::hex_digit_value(rest[i + 2]) >= 0) {
      const char decoded =
          static_cast<char>(platform::hex_digit_value(rest[i + 1]) * 16 + platform::hex_digit_value(rest[i + 2]));
      if (decoded == '\0' || decoded == '/') return std::nullopt;  // never a path the URI could mean
      path += decoded;
      i += 2;
    } else if (rest[i] == '%') {
      return std::nullopt;
    } else {
      path += rest[i];
    }
  }
  return path;
}

}  // namespace

std::vector<std::string> split_uri_list(std::string_view list) {
  std::vector<std::string> uris;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    uris.emplace_back(line);
  }
  return uris;
}

std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    if (auto path = path_of(uri); path && platform::is_valid_utf8(*path)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace fennow::shell
