#pragma once
// A typed reader for the JSON records the page sends (and the update manifest), with the reason texts
// of a failed read. Every record is accepted as an object (unknown members ignored) or as an array of its
// field values in declaration order. The readers never throw: memory exhaustion and any library exception
// become an AppError (only the reason-text helpers can throw std::bad_alloc).
//
// Errors: code "invalid_args" (a malformed value; the message is the reason text) or "out_of_memory".
// A command rejects a bad argument with `AppError::message` alone: that text carries no code and no bar.
//
// Our wording for what the protocol leaves open, kept in one family:
//   a found value:  null | boolean `true` | integer `82` | integer `-1` | floating point `82.0`
//                   | string "abc" (JSON-escaped; a long one as "abc"... cut at 64 bytes) | sequence | map
//   plain kinds:    u8, u32, u64, f32, a string, a boolean, a sequence
//   surplus array:  "invalid length {n}, expected fewer elements in array" (records),
//                   "invalid length {n}, expected {k} elements in sequence" (the members of a tagged variant)
//   value lists:    one of `a`, `b`, `c` (two values: `a` or `b`)

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace fennow::json {

using Json = nlohmann::json;

inline constexpr std::string_view kInvalidArgsCode = "invalid_args";
inline constexpr std::string_view kOutOfMemoryCode = "out_of_memory";

// ---- Reason texts -----------------------------------------------------------------------------------

// A text from outside is quoted by at most this many bytes of it, so that a huge bad value costs
// a short message; a cut text is followed by kExcerptMark.
inline constexpr std::size_t kExcerptBytes = 64;
inline constexpr std::string_view kExcerptMark = "...";
// The first kExcerptBytes bytes at most, cut at a character boundary.
[[nodiscard]] std::string_view excerpt_head(std::string_view text) noexcept;
// The excerpt as valid UTF-8, with the mark when cut.
[[nodiscard]] std::string excerpt(std::string_view text);
// `text` as a JSON string literal, whole, ill-formed UTF-8 replaced as nlohmann does.
[[nodiscard]] std::string json_quoted(std::string_view text);

[[nodiscard]] std::string describe_found(const Json& value);
[[nodiscard]] AppError form_error(std::string reason);
[[nodiscard]] AppError invalid_type(const Json& found, std::string_view expectation);
[[nodiscard]] AppError invalid_value(const Json& found, std::string_view expectation);
[[nodiscard]] AppError invalid_length(std::size_t count, std::string_view expectation);
[[nodiscard]] AppError missing_field(std::string_view key);
[[nodiscard]] AppError unknown_variant(std::string_view text, std::span<const std::string_view> values);
[[nodiscard]] AppError out_of_memory_error();

// "invalid args `{key}` for command `{command}`: {reason}"
[[nodiscard]] std::string argument_error_text(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
[[nodiscard]] std::string missing_argument_reason(std::string_view command, std::string_view key);

// ---- Plain values -----------------------------------------------------------------------------------

[[nodiscard]] Result<std::string> read_string(const Json& value);
[[nodiscard]] Result<bool> read_bool(const Json& value);
[[nodiscard]] Result<std::uint8_t> read_u8(const Json& value);
[[nodiscard]] Result<std::uint32_t> read_u32(const Json& value);
[[nodiscard]] Result<std::uint64_t> read_u64(const Json& value);
// Any JSON number, rounded to the nearest float (beyond the float range: infinity of that sign).
[[nodiscard]] Result<float> read_f32(const Json& value);
[[nodiscard]] Result<std::vector<std::string>> read_string_list(const Json& value);

// A JSON array read element by element; the first bad element's reason is reported as it is.
template <class T, class ReadElement>
[[nodiscard]] Result<std::vector<T>> read_list(const Json& value, ReadElement&& read_element) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> items;
  items.reserve(value.size());
  for (const Json& element : value) {
    FENNOW_ASSIGN_OR_RETURN(T item, read_element(element));
    items.push_back(std::move(item));
  }
  return items;
}

// An enumerated value without data: its text, or an object whose single member is the text with null.
// Answers the index of the value in `names`.
[[nodiscard]] Result<std::size_t> read_unit_variant(const Json& value, std::span<const std::string_view> names);

// ---- Records ----------------------------------------------------------------------------------------

// The fields of one record, by key (object form) or by position (array form). Read the fields in
// declaration order, then call finish(), which refuses surplus array elements.
class RecordReader {
 public:
  // `expectation` names the record ("struct QueueItem"); `keys` are its fields in declaration order.
  [[nodiscard]] static Result<RecordReader> open(const Json& value, std::string_view expectation,
                                                 std::span<const std::string_view> keys);
  // The members of a tagged variant: from the tagged object itself, or from the array after its tag.
  [[nodiscard]] static Result<RecordReader> open_variant(const Json& value, std::string_view expectation,
                                                         std::span<const std::string_view> keys);

  // Field `index`: its JSON value, or nothing when the object lacks it. An array that is too short fails.
  [[nodiscard]] Result<const Json*> find(std::size_t index) const;

  template <class T, class Read>
  [[nodiscard]] Result<T> required(std::size_t index, Read&& read) const {
    FENNOW_ASSIGN_OR_RETURN(const Json* found, find(index));
    if (found == nullptr) return missing_field(keys_[index]);
    return read(*found);
  }

  // Absent and null both mean none.
  template <class T, class Read>
  [[nodiscard]] Result<std::optional<T>> optional(std::size_t index, Read&& read) const {
    FENNOW_ASSIGN_OR_RETURN(const Json* found, find(index));
    if (found == nullptr || (found)->is_null()) return std::optional<T>{};
    FENNOW_ASSIGN_OR_RETURN(T item, read(*found));
    return std::optional<T>{std::move(item)};
  }

  [[nodiscard]] Status finish() const;

 private:
  RecordReader(const Json& value, std::string_view expectation, std::span<const std::string_view> keys,
               std::size_t first_element, bool variant_members)
      : value_(&value),
        expectation_(expectation),
        keys_(keys),
        first_element_(first_element),
        variant_members_(variant_members) {}

  const Json* value_;
  std::string_view expectation_;
  std::span<const std::string_view> keys_;
  std::size_t first_element_;  // array form: elements before this one are not fields (a variant's tag)
  bool variant_members_;
};

// ---- Arguments --------------------------------------------------------------------------------------

// Reads the member `key` of a command's argument object. Absent: the missing-key reason. Failures carry
// the whole argument-error text as their message.
template <class T, class Read>
[[nodiscard]] Result<T> read_argument(std::string_view command, const Json& args, std::string_view key, Read&& read) {
  try {
    const Json* member = nullptr;
    if (args.is_object()) {
      const auto it = args.find(key);
      if (it != args.end()) member = &*it;
    }
    if (member == nullptr) {
      return make_error(ErrorCode::InvalidArgs,
                        argument_error_text(key, command, missing_argument_reason(command, key)));
    }
    Result<T> item = read(*member);
    if (item) return item;
    AppError error = std::move(item).error();
    error.message = argument_error_text(key, command, error.message);
    return error;
  } catch (const std::bad_alloc&) {
    AppError error = out_of_memory_error();
    error.message = argument_error_text(key, command, error.message);
    return error;
  } catch (const std::exception& failure) {
    return make_error(ErrorCode::InvalidArgs, argument_error_text(key, command, failure.what()));
  }
}

// ---- Text helpers -----------------------------------------------------------------------------------

// Parses one JSON text; a syntax error or a number beyond the double range fails with the parser's words.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

}  // namespace fennow::json
