/*
 * Answers a request URI from the embedded files. The URI must begin with the app's origin, and its
 * query and fragment are cut off. The path is matched exactly against the embedded list, and the
 * match is brotli-decoded into a buffer of its recorded size. Headers are then added, with the
 * security policy only on HTML.
 */
#include "page_assets.hpp"

#include <brotli/decode.h>

#include <array>

#include "app_config.hpp"

namespace fennow::shell {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string_view media_type_for(std::string_view path) noexcept {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  // Module scripts are refused under any other type than a JavaScript one.
  static constexpr std::array<Kind, 14> kinds{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  // The first matching extension wins, compared case-sensitively, so "/A.PNG" falls through to
  // application/octet-stream.
  for (const Kind& kind : kinds) {
    if (ends_with(path, kind.extension)) return kind.type;
  }
  return "application/octet-stream";
}

std::optional<std::string> asset_path_of(std::string_view uri) {
  const std::string_view origin = kOrigin;
  // A plain prefix test: a longer host or a port after the origin leaves a rest that does not
  // start with '/', which is refused below.
  if (uri.substr(0, origin.size()) != origin) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (rest.empty()) return std::string("/index.html");
  if (rest.front() != '/') return std::nullopt;  // another host, or a port
  // For example "/a.js?v=1#top" becomes "/a.js"; with neither character present, npos keeps the
  // whole rest.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest == "/") return std::string("/index.html");
  return std::string(rest);
}

std::optional<AssetResponse> serve_asset(const PageAssets& assets, std::string_view security_policy,
                                         std::string_view uri) {
  const std::optional<std::string> path = asset_path_of(uri);
  if (!path) return std::nullopt;
  for (const EmbeddedAsset& asset : assets.files) {
    if (asset.path != *path) continue;
    AssetResponse response;
    response.body.resize(asset.size);
    std::size_t decoded = asset.size;
    // An empty asset skips decoding; otherwise the decoder must succeed and produce exactly the
    // recorded size, or the request is treated as unknown.
    if (asset.size > 0 && (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                                   response.body.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
                           decoded != asset.size)) {
      return std::nullopt;
    }
    response.content_type = std::string(media_type_for(asset.path));
    response.headers.emplace_back("Content-Type", response.content_type);
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Cache-Control", "no-cache");
    // Only HTML documents carry the policy; the scripts and styles they load fall under it.
    if (ends_with(asset.path, ".html")) {
      response.headers.emplace_back("Content-Security-Policy", std::string(security_policy));
    }
    return response;
  }
  return std::nullopt;
}

}  // namespace fennow::shell
