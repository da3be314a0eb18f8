/*
 * Validates, repairs, lower-cases and trims UTF-8 text with ICU. Two helpers wrap ICU's UTF-8
 * stepping macros, reading one code point forward or backward and giving a negative value for an
 * ill-formed sequence. Validation, lossy repair and trimming all walk the text through them. Texts
 * of 2^30 bytes or more pass through untouched, because the macros index with 32-bit offsets.
 */
#include "platform/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace fennow::platform {
namespace {

// ICU's UTF-8 macros take 32-bit offsets; the texts here are paths and messages, far below that.
constexpr std::size_t kLargestText = std::size_t{1} << 30;

// The code point at `at` (advancing it), or a negative value for an ill-formed sequence.
// ICU's macros cast in C style and narrow; their warnings are theirs, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
UChar32 next_code_point(std::string_view text, std::int32_t& at) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(s, at, length, c);
  return c;
}

UChar32 previous_code_point(std::string_view text, std::int32_t begin, std::int32_t& at) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  UChar32 c = 0;
  U8_PREV(s, begin, at, c);
  return c;
}
#pragma GCC diagnostic pop

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  // Too long for 32-bit offsets: reported valid, so lossy_utf8 returns such a text unchanged.
  if (bytes.size() >= kLargestText) return true;
  std::int32_t at = 0;
  while (static_cast<std::size_t>(at) < bytes.size()) {
    if (next_code_point(bytes, at) < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  // Valid input is copied whole; only otherwise is the text walked a second time, sequence by
  // sequence.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::int32_t at = 0;
  while (static_cast<std::size_t>(at) < bytes.size()) {
    const std::int32_t start = at;
    // U8_NEXT has already stepped past the ill-formed bytes, and they become one three-byte
    // U+FFFD.
    if (next_code_point(bytes, at) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
  }
  return out;
}

std::string lower_unicode(std::string_view text) {
  if (text.size() >= kLargestText) return std::string(text);
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale gives a language-neutral mapping that does not depend on the process locale.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

std::string_view trim_unicode_ws(std::string_view text) noexcept {
  if (text.size() >= kLargestText) return text;
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    const UChar32 c = next_code_point(text, next);
    // Stops at the first code point that is ill-formed or not White_Space; an all-blank text
    // leaves begin equal to length.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    // Stepping back never goes below begin, so the two scans cannot cross; for example " a " gives
    // begin 1 and end 2.
    const UChar32 c = previous_code_point(text, begin, previous);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace fennow::platform
