#pragma once
// The outcome of one image of a batch and its JSON form (every key present, fixed order).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_writer.hpp"
#include "platform/result.hpp"

namespace fennow::batch {

using json::JsonObjectWriter;

enum class ItemStatus : std::uint8_t { Done, Skipped, Error };

[[nodiscard]] std::string_view json_text(ItemStatus status) noexcept;

struct ItemResult {
  std::string inputPath;
  std::optional<std::string> outputPath;
  ItemStatus status = ItemStatus::Error;
  std::uint64_t inputBytes = 0;
  std::optional<std::uint64_t> outputBytes;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> sourceWidth;
  std::optional<std::uint32_t> sourceHeight;
  std::optional<std::string> format;
  std::optional<std::uint8_t> qualityUsed;
  std::optional<bool> targetMet;
  bool colorConverted = false;
  bool alphaFlattened = false;
  std::optional<ErrorCode> errorCode;
  std::optional<std::string> error;
  std::uint64_t durationMs = 0;
  friend bool operator==(const ItemResult&, const ItemResult&) = default;
};

// "format" with a text that is always present (the preview's answer).
void write_format_field(JsonObjectWriter& object, std::string_view format);
// "qualityUsed": the quality, or null.
void write_quality_used_field(JsonObjectWriter& object, std::optional<std::uint8_t> quality);
// "targetMet": true, false or null.
void write_target_met_field(JsonObjectWriter& object, std::optional<bool> met);

// Appends the compact JSON object of one result.
void write_item_result(std::string& out, const ItemResult& result);
[[nodiscard]] std::string item_result_json(const ItemResult& result);

}  // namespace fennow::batch
