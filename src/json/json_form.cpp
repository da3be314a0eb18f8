/*
 * Turns JSON values into typed results and words every refusal as a reason text with code
 * invalid_args. The plain readers check the JSON kind and range, then build their refusal from
 * describe_found, which quotes the value it met; the excerpt helpers shorten long text so that a
 * huge value still gives a short message. RecordReader keeps a pointer to the value it reads, so
 * that value must outlive it; it answers fields by key or by position, and finish() checks the
 * array length once the fields are read. parse_json is where the library's parse exceptions become
 * errors.
 */
#include "json/json_form.hpp"

#include "json/json_writer.hpp"
#include "platform/text.hpp"

#include <cmath>
#include <exception>
#include <limits>

namespace fennow::json {
namespace {

// Every reason built in this file except out_of_memory_error gets the invalid_args code through
// this helper.
AppError invalid_args(std::string message) { return make_error(ErrorCode::InvalidArgs, std::move(message)); }

// A JSON string literal of `text`, lossy on invalid UTF-8 so that it can always be dumped again; a
// long text is quoted by its excerpt.
std::string quoted_excerpt(std::string_view text) {
  const std::string_view head = excerpt_head(text);
  std::string quoted = json_quoted(head);
  // The mark goes after the closing quote, so a cut string reads as "abc"... and the quoted part
  // is still a valid JSON literal.
  if (head.size() < text.size()) quoted += kExcerptMark;
  return quoted;
}

std::string describe_float(double number) {
  if (std::isnan(number)) return "floating point `nan`";
  // NaN and infinities are named here because append_json_double would write them as null.
  if (std::isinf(number)) return number < 0 ? "floating point `-inf`" : "floating point `inf`";
  std::string digits;
  // Keeps a fraction on whole numbers, so 82.0 is described as floating point `82.0` and is never
  // mistaken for the integer 82.
  append_json_double(digits, number);
  return "floating point `" + digits + "`";
}

// Agrees the noun with the count: "1 element", "3 elements".
std::string elements(std::size_t count) { return std::to_string(count) + (count == 1 ? " element" : " elements"); }

// Unsigned integers of a given width: parsed JSON gives number_unsigned for non-negative integers,
// while values built in C++ from signed literals are number_integer, so both are accepted.
template <class T>
Result<T> read_unsigned(const Json& value, std::string_view width_name) {
  // For u64 this is the type's own maximum, so the unsigned branch then accepts every value.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  switch (value.type()) {
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // Example: read_u8 of 300 fails with "invalid value: integer `300`, expected u8".
      if (number > kMax) return invalid_value(value, width_name);
      return static_cast<T>(number);
    }
    case Json::value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      // The sign is checked first, so the cast to unsigned is only made on values that are zero or
      // more; -1 is an invalid value, not a huge number.
      if (number < 0 || static_cast<std::uint64_t>(number) > kMax) return invalid_value(value, width_name);
      return static_cast<T>(number);
    }
    // A float is refused by type even when it is whole: 82.0 gives "invalid type: floating point
    // `82.0`, expected u8".
    default: return invalid_type(value, width_name);
  }
}

}  // namespace

std::string_view excerpt_head(std::string_view text) noexcept {
  if (text.size() <= kExcerptBytes) return text;
  std::size_t end = kExcerptBytes;
  // Never inside a character: back up over UTF-8 continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  return text.substr(0, end);
}

std::string excerpt(std::string_view text) {
  const std::string_view head = excerpt_head(text);
  std::string out = platform::lossy_utf8(head);
  if (head.size() < text.size()) out += kExcerptMark;
  return out;
}

std::string json_quoted(std::string_view text) {
  // Compact output, non-ASCII kept as it is, and ill-formed bytes replaced rather than thrown on.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return describe_float(value.get<double>());
    case Json::value_t::string: return "string " + quoted_excerpt(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    // Left out of the switch's answers so that it falls through to the generic text below.
    case Json::value_t::discarded: break;
  }
  return "unexpected value";
}

AppError form_error(std::string reason) { return invalid_args(std::move(reason)); }

AppError invalid_type(const Json& found, std::string_view expectation) {
  return invalid_args("invalid type: " + describe_found(found) + ", expected " + std::string(expectation));
}

AppError invalid_value(const Json& found, std::string_view expectation) {
  return invalid_args("invalid value: " + describe_found(found) + ", expected " + std::string(expectation));
}

AppError invalid_length(std::size_t count, std::string_view expectation) {
  return invalid_args("invalid length " + std::to_string(count) + ", expected " + std::string(expectation));
}

AppError missing_field(std::string_view key) { return invalid_args("missing field `" + std::string(key) + "`"); }

AppError unknown_variant(std::string_view text, std::span<const std::string_view> values) {
  // The unknown text is only excerpted, not JSON-quoted, inside its backticks.
  std::string reason = "unknown variant `" + excerpt(text) + "`, expected ";
  // Wording by count: one value gives just `a`, two give `a` or `b`, three or more give one of
  // `a`, `b`, `c`.
  if (values.empty()) return invalid_args(reason + "no variant at all");
  if (values.size() == 2)
    return invalid_args(reason + "`" + std::string(values[0]) + "` or `" + std::string(values[1]) + "`");
  if (values.size() > 2) reason += "one of ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) reason += ", ";
    reason += "`" + std::string(values[i]) + "`";
  }
  return invalid_args(std::move(reason));
}

AppError out_of_memory_error() { return make_error(ErrorCode::OutOfMemory, "memory allocation failed"); }

std::string argument_error_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_argument_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::uint8_t> read_u8(const Json& value) { return read_unsigned<std::uint8_t>(value, "u8"); }
Result<std::uint32_t> read_u32(const Json& value) { return read_unsigned<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> read_u64(const Json& value) { return read_unsigned<std::uint64_t>(value, "u64"); }

Result<float> read_f32(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned: return static_cast<float>(value.get<std::uint64_t>());
    case Json::value_t::number_integer: return static_cast<float>(value.get<std::int64_t>());
    case Json::value_t::number_float: {
      // A double beyond the float range does not convert in C++; from half an ulp above the largest
      // float on, round to nearest gives infinity.
      constexpr double kRoundsToInfinity = 0x1.ffffffp127;
      // 0x1.ffffffp127 is the largest float plus half an ulp; a value exactly there ties to even,
      // and since the largest float's mantissa is odd, the tie rounds up to infinity, hence >=
      // rather than >.
      const double number = value.get<double>();
      if (std::fabs(number) >= kRoundsToInfinity) {
        return std::signbit(number) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
      }
      return static_cast<float>(number);
    }
    default: return invalid_type(value, "f32");
  }
}

Result<std::vector<std::string>> read_string_list(const Json& value) {
  return read_list<std::string>(value, read_string);
}

Result<std::size_t> read_unit_variant(const Json& value, std::span<const std::string_view> names) {
  const auto index_of = [&](const std::string& text) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return i;
    }
    return unknown_variant(text, names);
  };
  if (value.is_string()) return index_of(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // Example: {"Png": null} names a value; {"a": null, "b": null} fails here before any key is
    // looked up.
    if (value.size() != 1) return form_error("invalid value: map, expected map with a single key");
    const auto& object = value.get_ref<const Json::object_t&>();
    const auto& [key, member] = *object.begin();
    Result<std::size_t> index = index_of(key);
    // The key's name is checked before its member, so an unknown key with data reports the unknown
    // variant.
    if (!index) return index;
    // A unit value carries no data: {"Png": 1} fails with "invalid type: integer `1`, expected
    // unit".
    if (!member.is_null()) return invalid_type(member, "unit");
    return index;
  }
  return invalid_type(value, "string or map");
}

Result<RecordReader> RecordReader::open(const Json& value, std::string_view expectation,
                                        std::span<const std::string_view> keys) {
  // Scalars and null are refused with the record's own expectation text, e.g. "invalid type: null,
  // expected struct QueueItem".
  if (!value.is_object() && !value.is_array()) return invalid_type(value, expectation);
  return RecordReader(value, expectation, keys, 0, false);
}

Result<RecordReader> RecordReader::open_variant(const Json& value, std::string_view expectation,
                                                std::span<const std::string_view> keys) {
  if (value.is_object()) return RecordReader(value, expectation, keys, 0, true);
  // The array's element 0 is the tag and is skipped, not checked; an empty array has no tag and is
  // refused below.
  if (value.is_array() && !value.empty()) return RecordReader(value, expectation, keys, 1, true);
  return invalid_type(value, expectation);
}

// Precondition: index is below keys_.size(), since keys_[index] is read unchecked in the object
// form.
Result<const Json*> RecordReader::find(std::size_t index) const {
  if (value_->is_object()) {
    const auto it = value_->find(keys_[index]);
    return it == value_->end() ? nullptr : &*it;
  }
  const std::size_t position = first_element_ + index;
  if (position >= value_->size()) {
    // Reports the number of fields present. Example: three keys and the array [1, 2] give "invalid
    // length 2, expected struct QueueItem with 3 elements"; for a variant the tag is not counted.
    return invalid_length(value_->size() - first_element_,
                          std::string(expectation_) + " with " + elements(keys_.size()));
  }
  return &(*value_)[position];
}

Status RecordReader::finish() const {
  // Objects never fail here, because members beyond the keys are ignored.
  if (!value_->is_array()) return {};
  // Cannot wrap: open_variant only skips a tag when the array has at least one element.
  const std::size_t count = value_->size() - first_element_;
  if (count <= keys_.size()) return {};
  // Example: four members for three keys give "invalid length 4, expected 3 elements in sequence"
  // for a variant and "invalid length 4, expected fewer elements in array" for a record.
  if (variant_members_) return invalid_length(count, elements(keys_.size()) + " in sequence");
  return invalid_length(count, "fewer elements in array");
}

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::bad_alloc&) {
    return out_of_memory_error();
  } catch (const std::exception& failure) {
    // The parser's message is made valid UTF-8 so that it can travel in a JSON answer.
    return make_error(ErrorCode::InvalidJson, platform::lossy_utf8(failure.what()));
  }
}

}  // namespace fennow::json
