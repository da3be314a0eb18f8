/*
 * Holds one row of facts per input format and answers look-ups on it: matching a file's first
 * bytes against signatures, matching a path's extension, and choosing the encoder for a requested
 * output. The rows sit in InputFormat order, which a compile-time check enforces, so facts_of can
 * index by the enum value. The flat extension list is built at compile time from the rows, in row
 * order. Signature look-ups scan the rows in order and take the first match; Heic has no signature
 * and is found by extension alone.
 */
#include "format_table.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "engine/formats.hpp"
#include "platform/text.hpp"

namespace fennow::engine {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kJpegExtensions[] = {"jpg", "jpeg", "jfif"};
constexpr std::string_view kPngExtensions[] = {"png"};
constexpr std::string_view kWebpExtensions[] = {"webp"};
constexpr std::string_view kBmpExtensions[] = {"bmp"};
constexpr std::string_view kTiffExtensions[] = {"tif", "tiff"};
constexpr std::string_view kGifExtensions[] = {"gif"};
constexpr std::string_view kHeicExtensions[] = {"heic", "heif"};

constexpr SignaturePattern kJpegSignatures[] = {{"\xff\xd8\xff"sv}};
constexpr SignaturePattern kPngSignatures[] = {{"\x89PNG\r\n\x1a\n"sv}};
// The wildcard range [4, 8) skips the four "?" bytes, so any bytes may sit between the two literal
// tags.
constexpr SignaturePattern kWebpSignatures[] = {{"RIFF????WEBP"sv, 4, 8}};
constexpr SignaturePattern kBmpSignatures[] = {{"BM"sv}};
// A row may list several patterns; matches_any accepts the file when any one of them fits.
constexpr SignaturePattern kTiffSignatures[] = {{"MM\x00\x2a"sv}, {"II\x2a\x00"sv}};
constexpr SignaturePattern kGifSignatures[] = {{"GIF89a"sv}, {"GIF87a"sv}};

// In InputFormat order.
constexpr std::array<FormatFacts, 7> kFormats = {{
    {InputFormat::Jpeg, "jpeg", kJpegExtensions, kJpegSignatures, true, EncodeFormat::Jpeg},
    {InputFormat::Png, "png", kPngExtensions, kPngSignatures, true, EncodeFormat::Png},
    {InputFormat::Webp, "webp", kWebpExtensions, kWebpSignatures, true, EncodeFormat::Webp},
    {InputFormat::Bmp, "bmp", kBmpExtensions, kBmpSignatures, false, EncodeFormat::Png},
    {InputFormat::Tiff, "tiff", kTiffExtensions, kTiffSignatures, false, EncodeFormat::Png},
    {InputFormat::Gif, "gif", kGifExtensions, kGifSignatures, false, EncodeFormat::Png},
    {InputFormat::Heic, "heic", kHeicExtensions, {}, true, EncodeFormat::Jpeg},
}};

// facts_of and json_text index kFormats by the enum value, so a row out of place would hand back
// another format's facts; the static_assert below stops the build instead.
constexpr bool rows_in_format_order() {
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    if (static_cast<std::size_t>(kFormats[i].format) != i) return false;
  }
  return true;
}
static_assert(rows_in_format_order());

// Formats known by their first bytes that no decoder reads. No pattern here starts like one above,
// so the order of the two lists does not matter.
constexpr SignaturePattern kUndecodedSignatures[] = {
    {"DDS "sv},
    {"\x00\x00\x01\x00"sv},  // icon
    {"#?RADIANCE"sv},
    {"\x00\x00??ftypavif"sv, 2, 4},
    {"\x76\x2f\x31\x01"sv},  // OpenEXR
    {"qoif"sv},
    {"P1"sv},
    {"P2"sv},
    {"P3"sv},
    {"P4"sv},
    {"P5"sv},
    {"P6"sv},
    {"P7"sv},
    {"farbfeld"sv},
};

// Sums the extensions over all rows (3 + 1 + 1 + 1 + 2 + 1 + 2 = 11) to size the flat array below.
constexpr std::size_t kExtensionCount = [] {
  std::size_t count = 0;
  for (const FormatFacts& facts : kFormats) count += facts.extensions.size();
  return count;
}();

// Row order is kept, so the list runs jpg, jpeg, jfif, png, and so on, ending with heic, heif.
constexpr std::array<std::string_view, kExtensionCount> kSupportedExtensions = [] {
  std::array<std::string_view, kExtensionCount> all{};
  std::size_t at = 0;
  for (const FormatFacts& facts : kFormats) {
    for (const std::string_view extension : facts.extensions) all[at++] = extension;
  }
  return all;
}();

// A signature longer than the data never matches.
bool matches(const SignaturePattern& pattern, std::span<const std::uint8_t> head) noexcept {
  // Checking the length first keeps every index below in range: a one-byte file never matches
  // "BM".
  if (head.size() < pattern.bytes.size()) return false;
  for (std::size_t i = 0; i < pattern.bytes.size(); ++i) {
    // The default range [0, 0) is empty, so a pattern without wildcards compares every byte.
    if (i >= pattern.wildcard_from && i < pattern.wildcard_to) continue;
    if (head[i] != static_cast<std::uint8_t>(pattern.bytes[i])) return false;
  }
  return true;
}

bool matches_any(std::span<const SignaturePattern> patterns, std::span<const std::uint8_t> head) noexcept {
  return std::any_of(patterns.begin(), patterns.end(),
                     [head](const SignaturePattern& pattern) { return matches(pattern, head); });
}

// The last path component, ignoring trailing separators and "." components.
std::string_view last_component(std::string_view path) {
  // Each pass strips trailing slashes and takes what follows the last slash; a "." drops out and
  // the loop retries. Example: "a/b/./" becomes "a/b/.", then "a/b/", then "a/b", giving "b". A
  // path of only "." or slashes gives an empty view.
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (component != ".") return component;
    // Only the "." goes; the slash left in front of it is stripped at the top of the next pass.
    path.remove_suffix(component.size());
  }
  return {};
}

}  // namespace

const FormatFacts& facts_of(InputFormat format) noexcept {
  // An out-of-range value is clamped to the last row rather than reading past the array.
  return kFormats[std::min(static_cast<std::size_t>(format), kFormats.size() - 1)];
}

std::string_view json_text(InputFormat format) noexcept {
  // Here an out-of-range value gives an empty name instead of the clamped row's name.
  return static_cast<std::size_t>(format) < kFormats.size() ? facts_of(format).wire_name : "";
}

std::optional<InputFormat> signature_format(std::span<const std::uint8_t> head) noexcept {
  for (const FormatFacts& facts : kFormats) {
    if (matches_any(facts.signatures, head)) return facts.format;
  }
  return std::nullopt;
}

bool has_signature(InputFormat format, std::span<const std::uint8_t> head) noexcept {
  return matches_any(facts_of(format).signatures, head);
}

bool has_undecoded_signature(std::span<const std::uint8_t> head) noexcept {
  return matches_any(kUndecodedSignatures, head);
}

// An explicit output format always wins; only Original looks at the input row, so BMP gives PNG
// and HEIC gives JPEG.
EncodeFormat encoder_for(OutputFormat requested, InputFormat input) noexcept {
  switch (requested) {
    case OutputFormat::Jpeg: return EncodeFormat::Jpeg;
    case OutputFormat::Png: return EncodeFormat::Png;
    case OutputFormat::Webp: return EncodeFormat::Webp;
    case OutputFormat::Original: break;
  }
  return facts_of(input).original_encoder;
}

std::span<const std::string_view> supported_extensions() noexcept { return kSupportedExtensions; }

std::optional<InputFormat> extension_kind(const std::filesystem::path& path) {
  const std::string_view name = last_component(path.native());
  // last_component skips "." but not "..", so it is refused here.
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // This refuses a name with no dot, a dot in first place (".png" has no extension) and a trailing
  // dot ("a.").
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  // No listed extension has more than four bytes, so a longer one cannot match and is refused
  // before it is copied.
  if (extension.size() > 4 || !platform::is_valid_utf8(extension)) return std::nullopt;
  std::string lower(extension);
  // Only ASCII letters are lowered ("JPG" becomes "jpg"); other bytes stay as they are.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const FormatFacts& facts : kFormats) {
    if (std::find(facts.extensions.begin(), facts.extensions.end(), lower) != facts.extensions.end()) {
      return facts.format;
    }
  }
  return std::nullopt;
}

}  // namespace fennow::engine
