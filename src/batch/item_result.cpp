#include "batch/item_result.hpp"

#include "text.hpp"

namespace fennow::batch {

std::string_view json_text(ItemStatus status) noexcept {
  switch (status) {
    case ItemStatus::Done: return "done";
    case ItemStatus::Skipped: return "skipped";
    case ItemStatus::Error: return "error";
  }
  return "error";
}

std::string& JsonObjectWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_json_string(out_, name);
  out_ += ':';
  return out_;
}

void JsonObjectWriter::string(std::string_view name, std::string_view value) { append_json_string(key(name), value); }

void JsonObjectWriter::optional_string(std::string_view name, const std::optional<std::string>& value) {
  if (value) {
    string(name, *value);
  } else {
    key(name) += "null";
  }
}

void JsonObjectWriter::unsigned_number(std::string_view name, std::uint64_t value) { key(name) += std::to_string(value); }

void JsonObjectWriter::optional_unsigned(std::string_view name, std::optional<std::uint64_t> value) {
  if (value) {
    unsigned_number(name, *value);
  } else {
    key(name) += "null";
  }
}

void JsonObjectWriter::boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }

void JsonObjectWriter::optional_boolean(std::string_view name, std::optional<bool> value) {
  if (value) {
    boolean(name, *value);
  } else {
    key(name) += "null";
  }
}

void JsonObjectWriter::raw(std::string_view name, std::string_view json) { key(name) += json; }

void write_format_field(JsonObjectWriter& object, std::string_view format) { object.string("format", format); }

void write_quality_used_field(JsonObjectWriter& object, std::optional<std::uint8_t> quality) {
  object.optional_unsigned("qualityUsed", quality ? std::optional<std::uint64_t>(*quality) : std::nullopt);
}

void write_target_met_field(JsonObjectWriter& object, std::optional<bool> met) { object.optional_boolean("targetMet", met); }

namespace {
std::optional<std::uint64_t> widen(std::optional<std::uint32_t> value) {
  return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
}
}  // namespace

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
  object.optional_string("errorCode", result.errorCode);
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
