// The typed record reader on its own: linked without the engine or the batch, as the updater uses it.
#include "json/json_form.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace fennow::json {
namespace {

// A fixture that does not parse adds a non-fatal failure and returns a default Json, so the loop
// goes on and that case fails on its own comparison.
Json parsed(const std::string& text) {
  Result<Json> value = parse_json(text);
  if (!value) ADD_FAILURE() << "fixture does not parse: " << text;
  return value ? std::move(value).value() : Json();
}

// How a found value is described (our wording for what is left open).
TEST(JsonForm, FoundValueWording) {
  struct Case {
    const char* text;
    const char* described;
  };
  // "-0" reads as integer 0, while "-0.0" keeps its sign as a float. Floats always show a fraction
  // ("82.0"), and 1e300 prints as "1e+300".
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"0", "integer `0`"},
      {"-0", "integer `0`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"82.0", "floating point `82.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"0.1", "floating point `0.1`"},
      {"1e300", "floating point `1e+300`"},
      {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
      {R"("été")", "string \"été\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  // The raw text is streamed after the check, so a failing row names its input.
  for (const Case& c : cases) {
    EXPECT_EQ(describe_found(parsed(c.text)), c.described) << c.text;
  }
}

// The update manifest is read by the same record rules; a reader written the way the updater will.
struct Manifest {
  // Only version and bytes are kept; the other fields are read for validity and then dropped.
  std::string version;
  std::uint64_t bytes = 0;
};
Result<Manifest> read_manifest(const Json& value) {
  // The position in this array is the field index used below, and it is also the element order of
  // the array form. Index 5 is "bytes".
  static constexpr std::array<std::string_view, 7> kKeys{"schema", "version", "platform",   "url",
                                                         "sha256", "bytes",   "publishedAt"};
  // The type name given here appears in errors, e.g. "expected struct UpdateManifest" when the
  // value is a string.
  Result<RecordReader> record = RecordReader::open(value, "struct UpdateManifest", kKeys);
  if (!record) return std::move(record).error();
  Manifest manifest;
  // The six string fields are required one by one. Index 5 is skipped because it is read as u64
  // below.
  for (std::size_t field : {0U, 1U, 2U, 3U, 4U, 6U}) {
    Result<std::string> text = record->required<std::string>(field, read_string);
    if (!text) return std::move(text).error();
    if (field == 1) manifest.version = *text;
  }
  Result<std::uint64_t> bytes = record->required<std::uint64_t>(5, read_u64);
  if (!bytes) return std::move(bytes).error();
  manifest.bytes = *bytes;
  // finish comes after all required reads. The first case's extra "notes" key still passes, so
  // unknown keys are not refused.
  if (Status done = record->finish(); !done) return std::move(done).error();
  return manifest;
}

TEST(JsonForm, UpdateManifestByTheSameRules) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // An empty reason means the manifest reads. Both such rows carry bytes = 18446744073709551615,
  // checked against the u64 maximum below.
  const Case cases[] = {
      {R"({"schema":"1","version":"2.0.1","platform":"x","url":"u","sha256":"s","bytes":18446744073709551615,
           "publishedAt":"p","notes":"ignored"})",
       ""},
      {R"(["1","2.0.1","x","u","s",18446744073709551615,"p"])", ""},
      {R"({"schema":"1","version":"2.0.1","platform":"x","url":"u","bytes":5,"publishedAt":"p"})",
       "missing field `sha256`"},
      {R"(["1","2.0.1","x","u","s",5])", "invalid length 6, expected struct UpdateManifest with 7 elements"},
      {R"(["1","2.0.1","x","u","s",-5,"p"])", "invalid value: integer `-5`, expected u64"},
      {R"("2.0.1")", "invalid type: string \"2.0.1\", expected struct UpdateManifest"},
  };
  for (const Case& c : cases) {
    Result<Manifest> manifest = read_manifest(parsed(c.text));
    // A successful read compares as "", a failure as its message.
    EXPECT_EQ(manifest ? "" : manifest.error().message, c.reason) << c.text;
    if (manifest) {
      EXPECT_EQ(manifest->bytes, std::numeric_limits<std::uint64_t>::max());
    }
  }
}

}  // namespace
}  // namespace fennow::json
