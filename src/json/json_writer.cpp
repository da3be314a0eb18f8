/*
 * Writes JSON text by appending to a caller's string. Strings pass through lossy_utf8 and are then
 * escaped byte by byte, and finite doubles get their shortest round-trip digits. JsonObjectWriter
 * writes an object's members through key(), which adds the comma between members and hands back
 * the buffer so that each typed method can append its value right after the colon. An optional
 * that is empty writes null in place of the value.
 */
#include "json/json_writer.hpp"

#include "platform/text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace fennow::json {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Escaping below works on the result of lossy_utf8, not on the raw input; bytes of 0x80 and
  // above are copied unchanged.
  const std::string valid = platform::lossy_utf8(text);
  out += '"';
  for (const char ch : valid) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_json_double(std::string& out, double value) {
  // JSON has no NaN or infinity, so these are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  std::array<char, 32> buffer{};
  // to_chars without a format gives the shortest text that reads back to the same double, such as
  // "0.1" or "1e+21".
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc{}) {
    out += "null";
    return;
  }
  const std::string_view digits(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  out += digits;
  // A whole value such as 3.0 comes out as "3", so ".0" is added to keep it a floating-point
  // literal; "1e+21" already holds 'e' and is left alone.
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

std::string& JsonObjectWriter::key(std::string_view name) {
  // Every member except the first is preceded by a comma; first_ is cleared after the first key.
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

void JsonObjectWriter::double_number(std::string_view name, double value) { append_json_double(key(name), value); }

void JsonObjectWriter::boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }

void JsonObjectWriter::optional_boolean(std::string_view name, std::optional<bool> value) {
  if (value) {
    boolean(name, *value);
  } else {
    key(name) += "null";
  }
}

// The text is appended unchecked, so the caller must pass one complete JSON value.
void JsonObjectWriter::raw(std::string_view name, std::string_view json) { key(name) += json; }

}  // namespace fennow::json
