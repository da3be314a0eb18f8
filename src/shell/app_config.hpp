#pragma once
// The fixed application configuration: package facts, the one window and the page's security policy.
// Everything is compiled in; nothing changes at run time.

#include <cstdint>
#include <string>
#include <string_view>

#include "page_assets.hpp"
#include "platform/user_folders.hpp"
#include "version.hpp"  // kVersion, generated from the project's version

namespace fennow::shell {

inline constexpr std::string_view kProductName = "Fennow";
inline constexpr std::string_view kDescription = "Fast, private, offline batch image converter";
inline constexpr std::string_view kMachineName = "fennow";
// The platform's identifier, which the updater's data folder is named after too.
inline constexpr std::string_view kIdentifier = platform::kApplicationIdentifier;
// The page's origin: fixed for the same reason.
inline constexpr std::string_view kScheme = "fennow";
inline constexpr std::string_view kOrigin = "fennow://localhost";
inline constexpr std::string_view kStartUri = "fennow://localhost/index.html";

// The configured policy; the script's hash sources are added as script-src when the page is served.
inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self' customprotocol: asset:; img-src 'self' asset: http://asset.localhost data: blob:; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src ipc: http://ipc.localhost";

struct WindowSettings {
  std::string_view label = "main";
  std::string_view title = kProductName;
  int width = 1100;
  int height = 720;
  int min_width = 900;
  int min_height = 600;
  // #f4f5f0, shown before the page paints.
  std::uint8_t background_red = 244, background_green = 245, background_blue = 240;
};

struct AppContext {
  WindowSettings window;
  std::string content_security_policy;  // with the script-src added
  const PageAssets* assets = nullptr;
};

// The policy sent with the page: the configured one, then script-src 'self' and the hash sources.
[[nodiscard]] std::string page_security_policy(std::string_view script_hash_sources);

[[nodiscard]] AppContext build_app_context(const PageAssets& assets);

}  // namespace fennow::shell
