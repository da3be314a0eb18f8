#pragma once
// The published description of one release: its JSON reading (from a downloaded text or from a
// parsed argument), its compact JSON form and its validation.

#include <cstdint>
#include <string>

#include "json/json_form.hpp"
#include "json/json_text_record.hpp"
#include "platform/result.hpp"
#include "update/update.hpp"

namespace fennow::update {

struct UpdateManifest {
  std::uint32_t schema = 0;
  std::string version;
  std::string platform;
  std::string url;
  std::string sha256;
  std::uint64_t bytes = 0;
  std::string publishedAt;  // NOLINT: named as its JSON key

  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

inline constexpr std::string_view kExpectingUpdateManifest = "struct UpdateManifest";

// From a value the shell has parsed (members in key order, no repeated key); failures carry the
// reader's reason text.
[[nodiscard]] Result<UpdateManifest> read_update_manifest(const json::Json& value);

// From a JSON text in document order, followed by nothing but white space; failures are the
// source's own or the reader's reason text with its line and column.
[[nodiscard]] Result<UpdateManifest> read_update_manifest_text(json::TextSource& source);

// The seven fields once each, in declaration order, without white space.
[[nodiscard]] std::string write_update_manifest(const UpdateManifest& manifest);

// True when the manifest may be used: schema 1, the settings' platform, 64 hexadecimal digits, and a
// url that begins with the base URL byte for byte and has no "." or ".." segment in its path.
[[nodiscard]] bool validate_update_manifest(const UpdateManifest& manifest, const UpdaterSettings& settings) noexcept;

}  // namespace fennow::update
