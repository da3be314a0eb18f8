#pragma once
// The page's files, embedded brotli-compressed at build time, and how the scheme handler answers a
// request for one of them. Plain C++: the GTK layer only copies the answer into WebKit's response.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fennow::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  std::span<const std::uint8_t> compressed;
  std::size_t size = 0;  // uncompressed
};

struct PageAssets {
  std::span<const EmbeddedAsset> files;
  // "'sha256-…'" of every script, space separated, computed from the scripts as embedded.
  std::string_view script_hash_sources;
};

// The assets generated from the page's build output (defined by the generated source).
[[nodiscard]] const PageAssets& embedded_page_assets();

struct AssetResponse {
  std::string content_type;
  // Content-Type belongs here too: WebKit drops the response's own type once headers are set.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// The media type of a file name's extension.
[[nodiscard]] std::string_view media_type_for(std::string_view path) noexcept;

// The path part of a page URI when it addresses our origin ("/" meaning the index); nothing otherwise.
[[nodiscard]] std::optional<std::string> asset_path_of(std::string_view uri);

// The decompressed asset with its headers; nothing for an unknown path or a foreign origin.
[[nodiscard]] std::optional<AssetResponse> serve_asset(const PageAssets& assets, std::string_view security_policy,
                                                       std::string_view uri);

}  // namespace fennow::shell
