/*
 * Turns an ItemResult into its compact JSON object through a JsonObjectWriter that appends to the
 * caller's string, writing every key in one fixed order. Optional fields go through the writer's
 * optional calls, which the header says write null when empty. Narrower numbers are widened to the
 * 64-bit form those calls take. The format, quality and target helpers are public so that the
 * preview's answer writes those keys the same way as a batch result.
 */
#include "batch/item_result.hpp"

#include "json/json_writer.hpp"

namespace fennow::batch {

using json::JsonObjectWriter;

std::string_view json_text(ItemStatus status) noexcept {
  switch (status) {
    case ItemStatus::Done: return "done";
    case ItemStatus::Skipped: return "skipped";
    case ItemStatus::Error: return "error";
  }
  // Reached only for a value outside the three enumerators, such as one cast from a raw byte; it
  // is then reported as "error".
  return "error";
}

void write_format_field(JsonObjectWriter& object, std::string_view format) { object.string("format", format); }

void write_quality_used_field(JsonObjectWriter& object, std::optional<std::uint8_t> quality) {
  // The writer takes a 64-bit optional, so a quality of 80 becomes 80 and an empty one stays
  // empty.
  object.optional_unsigned("qualityUsed", quality ? std::optional<std::uint64_t>(*quality) : std::nullopt);
}

void write_target_met_field(JsonObjectWriter& object, std::optional<bool> met) {
  object.optional_boolean("targetMet", met);
}

namespace {
std::optional<std::uint64_t> widen(std::optional<std::uint32_t> value) {
  return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
}
}  // namespace

// The key order here is the order of the object, so reordering these calls changes the JSON the
// page receives.
void write_item_result(std::string& out, const ItemResult& result) {
  JsonObjectWriter object(out);
  object.string("inputPath", result.inputPath);
  object.optional_string("outputPath", result.outputPath);
  object.string("status", json_text(result.status));
  object.unsigned_number("inputBytes", result.inputBytes);
  object.optional_unsigned("outputBytes", result.outputBytes);
  object.optional_unsigned("width", widen(result.width));
  object.optional_unsigned("height", widen(result.height));
  object.optional_unsigned("sourceWidth", widen(result.sourceWidth));
  object.optional_unsigned("sourceHeight", widen(result.sourceHeight));
  object.optional_string("format", result.format);
  write_quality_used_field(object, result.qualityUsed);
  write_target_met_field(object, result.targetMet);
  object.boolean("colorConverted", result.colorConverted);
  object.boolean("alphaFlattened", result.alphaFlattened);
  // The code is written as its spelling text, or as null when there is none.
  object.optional_string("errorCode",
                         result.errorCode ? std::optional<std::string>(result.errorCode->spelling()) : std::nullopt);
  object.optional_string("error", result.error);
  object.unsigned_number("durationMs", result.durationMs);
  object.finish();
}

std::string item_result_json(const ItemResult& result) {
  std::string out;
  write_item_result(out, result);
  return out;
}

}  // namespace fennow::batch
