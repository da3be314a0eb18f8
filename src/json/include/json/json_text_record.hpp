#pragma once
// Reads one record straight from a JSON text as it arrives, in document order, for records that come
// from outside as text (a downloaded file) rather than as an argument the shell has already parsed.
// Document order is what lets a repeated field be refused (a parsed object keeps only one of them) and
// every failure name the line and column where it was found.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "json/json_form.hpp"
#include "platform/result.hpp"

namespace fennow::json {

// The bytes of one JSON text, pulled in pieces.
class TextSource {
 public:
  TextSource() = default;
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;
  virtual ~TextSource() = default;

  // Fills the front of `out`: the byte count, 0 at the end of the text, or the source's failure.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<char> out) = 0;
};

// One record's fields: its expectation text ("struct UpdateManifest"), its keys in declaration order
// and the reader of field `index`, called once per field as soon as its value is complete.
struct TextRecordFields {
  std::string_view expectation;
  std::span<const std::string_view> keys;
  std::function<Status(std::size_t index, const Json& value)> read_field;
};

// Reads one record, object or array form, followed by nothing but JSON white space to the end.
//  - object: keys match byte for byte; a field key met again fails with "duplicate field `{key}`" before
//    its value is read; other members may repeat and their values are skipped without being kept;
//    after `}` the first absent field in declaration order fails with "missing field `{key}`";
//  - array: element i is field i; fewer elements than fields fail with the invalid-length text, more
//    with "invalid length {n}, expected fewer elements in array";
//  - anything else fails with "invalid type: {found}, expected {expectation}";
//  - a UTF-8 byte-order mark is refused, not skipped; "-0" reads as the floating-point -0.0.
// A failure of the source is answered unchanged (it wins over what the parser made of the cut text);
// every other failure has the code invalid_args and ends in " at line {L} column {C}" (line from 1,
// column counting the bytes read on that line).
[[nodiscard]] Status read_record_text(TextSource& source, const TextRecordFields& fields);

}  // namespace fennow::json
