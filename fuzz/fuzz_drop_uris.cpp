// Any text a drop could carry as text/uri-list: splitting it and reading its URIs must answer lines
// and paths, never crash. Every line is a URI the list names (no line break, comment or trailing
// blank), and every path is absolute, valid UTF-8 and, from a URI without a raw NUL, free of NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "drop_paths.hpp"
#include "platform/text.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fennow::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> uris = split_uri_list(text);
  for (const std::string& uri : uris) {
    require(!uri.empty() && uri.front() != '#' && uri.find('\n') == std::string::npos);
    require(uri.back() != '\r' && uri.back() != ' ');
  }
  const bool raw_nul = text.find('\0') != std::string_view::npos;
  for (const std::string& path : paths_from_uris(uris)) {
    require(!path.empty() && path.front() == '/' && fennow::platform::is_valid_utf8(path));
    require(raw_nul || path.find('\0') == std::string::npos);
  }
  return 0;
}
