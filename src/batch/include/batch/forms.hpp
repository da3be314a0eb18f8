#pragma once
// The records the page sends with a batch or a preview: image options, output settings and queue items,
// read from their JSON forms (see json_form.hpp for the shapes and the error texts). Values are taken
// as sent: nothing is trimmed or range-checked beyond the field widths; the steps that use them decide.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_form.hpp"
#include "engine/options.hpp"
#include "platform/result.hpp"

namespace fennow::batch {

using json::Json;
using engine::MetadataPolicy;
using engine::OutputFormat;
using engine::ProcessOptions;
using engine::ResizeMode;

enum class ConflictPolicy : std::uint8_t { Rename, Overwrite, Skip };

struct OutputSettings {
  std::string outputDir;
  std::string suffix;
  ConflictPolicy conflict = ConflictPolicy::Rename;
  bool preserveStructure = false;
  bool keepModifiedTime = false;
  friend bool operator==(const OutputSettings&, const OutputSettings&) = default;
};

struct QueueItem {
  std::string path;
  std::optional<std::string> root;  // an empty root is present
  friend bool operator==(const QueueItem&, const QueueItem&) = default;
};

// The JSON texts of the enumerated values ("original", "keepAll", "rename", "longEdge", ...).
[[nodiscard]] std::string_view json_text(OutputFormat format) noexcept;
[[nodiscard]] std::string_view json_text(MetadataPolicy policy) noexcept;
[[nodiscard]] std::string_view json_text(ConflictPolicy policy) noexcept;
[[nodiscard]] std::string_view json_text(ResizeMode::Kind mode) noexcept;

// One JSON value into its record. Failures: code "invalid_args" with the reason text as the message.
[[nodiscard]] Result<OutputFormat> output_format_from_json(const Json& value);
[[nodiscard]] Result<MetadataPolicy> metadata_policy_from_json(const Json& value);
[[nodiscard]] Result<ConflictPolicy> conflict_policy_from_json(const Json& value);
[[nodiscard]] Result<ResizeMode> resize_mode_from_json(const Json& value);
[[nodiscard]] Result<ProcessOptions> process_options_from_json(const Json& value);
[[nodiscard]] Result<OutputSettings> output_settings_from_json(const Json& value);
[[nodiscard]] Result<QueueItem> queue_item_from_json(const Json& value);
[[nodiscard]] Result<std::vector<QueueItem>> queue_items_from_json(const Json& value);

// A command's arguments "options", "items" and "output". On failure the message is the whole rejection
// text ("invalid args `options` for command `process_images`: ..."), to be answered without code.
[[nodiscard]] Result<ProcessOptions> read_process_options(std::string_view command, const Json& args);
[[nodiscard]] Result<std::vector<QueueItem>> read_queue_items(std::string_view command, const Json& args);
[[nodiscard]] Result<OutputSettings> read_output_settings(std::string_view command, const Json& args);

}  // namespace fennow::batch
