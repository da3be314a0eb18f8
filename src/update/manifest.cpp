#include "manifest.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "json/json_writer.hpp"
#include "platform/text.hpp"

namespace fennow::update {
namespace {

using json::Json;

constexpr std::array<std::string_view, 7> kFields = {"schema", "version", "platform",   "url",
                                                     "sha256", "bytes",   "publishedAt"};

Status assign(std::string& field, const Json& value) {
  Result<std::string> text = json::read_string(value);
  if (!text) return std::move(text).error();
  field = std::move(text).value();
  return {};
}

template <class Number, class Read>
Status assign(Number& field, const Json& value, Read read) {
  Result<Number> number = read(value);
  if (!number) return std::move(number).error();
  field = *number;
  return {};
}

// Field `index` (declaration order) of the manifest, read by its type.
Status read_field(UpdateManifest& manifest, std::size_t index, const Json& value) {
  switch (index) {
    case 0: return assign(manifest.schema, value, json::read_u32);
    case 1: return assign(manifest.version, value);
    case 2: return assign(manifest.platform, value);
    case 3: return assign(manifest.url, value);
    case 4: return assign(manifest.sha256, value);
    case 5: return assign(manifest.bytes, value, json::read_u64);
    default: return assign(manifest.publishedAt, value);
  }
}

// "." or "..", each dot also written %2e or %2E.
bool is_dot_segment(std::string_view segment) noexcept {
  std::size_t dots = 0;
  for (std::size_t i = 0; i < segment.size();) {
    if (segment[i] == '.') {
      ++i;
    } else if (segment.substr(i, 2) == "%2" && i + 2 < segment.size() &&
               (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      i += 3;
    } else {
      return false;
    }
    ++dots;
  }
  return dots == 1 || dots == 2;
}

// The HTTPS client resolves dot segments before it sends a request, so a url that begins with the
// downloads area could still leave it through one.
bool has_dot_segment(std::string_view url) noexcept {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const auto path_start = url.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return false;
  std::string_view path = url.substr(path_start + 1);
  path = path.substr(0, path.find_first_of("?#"));
  while (true) {
    const auto slash = path.find('/');
    if (is_dot_segment(path.substr(0, slash))) return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

Result<UpdateManifest> read_update_manifest(const Json& value) {
  try {
    UpdateManifest manifest;
    if (value.is_object()) {
      // A parsed object hands its members over in the byte order of their keys: each field is read as
      // it comes, and a missing one is found only after all of them.
      std::array<bool, kFields.size()> seen{};
      for (const auto& [key, member] : value.items()) {
        const auto field = std::find(kFields.begin(), kFields.end(), key);
        if (field == kFields.end()) continue;
        const auto index = static_cast<std::size_t>(field - kFields.begin());
        if (Status read = read_field(manifest, index, member); !read) return std::move(read).error();
        seen[index] = true;
      }
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (!seen[i]) return json::missing_field(kFields[i]);
      }
      return manifest;
    }
    Result<json::RecordReader> reader = json::RecordReader::open(value, kExpectingUpdateManifest, kFields);
    if (!reader) return std::move(reader).error();
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      Result<const Json*> found = reader->find(i);
      if (!found) return std::move(found).error();
      if (*found == nullptr) return json::missing_field(kFields[i]);
      if (Status read = read_field(manifest, i, **found); !read) return std::move(read).error();
    }
    if (Status finished = reader->finish(); !finished) return std::move(finished).error();
    return manifest;
  } catch (const std::bad_alloc&) {
    return json::out_of_memory_error();
  }
}

Result<UpdateManifest> read_update_manifest_text(json::TextSource& source) {
  UpdateManifest manifest;
  const json::TextRecordFields fields{
      kExpectingUpdateManifest, kFields,
      [&manifest](std::size_t index, const Json& value) { return read_field(manifest, index, value); }};
  if (Status read = json::read_record_text(source, fields); !read) return std::move(read).error();
  return manifest;
}

std::string write_update_manifest(const UpdateManifest& manifest) {
  std::string out;
  json::JsonObjectWriter object(out);
  object.unsigned_number(kFields[0], manifest.schema);
  object.string(kFields[1], manifest.version);
  object.string(kFields[2], manifest.platform);
  object.string(kFields[3], manifest.url);
  object.string(kFields[4], manifest.sha256);
  object.unsigned_number(kFields[5], manifest.bytes);
  object.string(kFields[6], manifest.publishedAt);
  object.finish();
  return out;
}

bool validate_update_manifest(const UpdateManifest& manifest, const UpdaterSettings& settings) noexcept {
  if (manifest.schema != 1) return false;
  if (manifest.platform != settings.platform) return false;
  if (manifest.sha256.size() != 64) return false;
  for (const char ch : manifest.sha256) {
    if (platform::hex_digit_value(ch) < 0) return false;
  }
  if (!manifest.url.starts_with(settings.base_url)) return false;
  // The client would stop at a NUL, a CR LF would split the request line, and a backslash is a
  // separator to some servers: none of them may hide a segment from the check below.
  for (const char ch : manifest.url) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F || ch == '\\') return false;
  }
  return !has_dot_segment(manifest.url);
}

}  // namespace fennow::update
