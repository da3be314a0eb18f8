#pragma once
// Text helpers for paths and messages: lossy UTF-8, full Unicode lower-casing and white-space trimming.

#include <filesystem>
#include <string>
#include <string_view>

namespace fennow::platform {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// Each ill-formed UTF-8 sequence becomes U+FFFD; valid text is returned unchanged.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// A path as the page receives it.
[[nodiscard]] inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Full Unicode lower-casing (special casing included), independent of the process locale.
[[nodiscard]] std::string lower_unicode(std::string_view text);

// Unicode White_Space removed at both ends.
[[nodiscard]] std::string_view trim_unicode_ws(std::string_view text) noexcept;

// The value of one hexadecimal digit (either case), or -1.
[[nodiscard]] constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace fennow::platform
