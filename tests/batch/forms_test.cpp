/*
 * Tests the readers that turn JSON command arguments into batch records. Each record can be read
 * from an object with named members, where unknown members are ignored, or from an array in
 * declaration order. An enumerated value can be a string or an object with one member whose value
 * is null. Every failure carries kInvalidArgsCode and a message in a fixed wording, so reason_of
 * wraps each reader the same way and one table can compare the messages. read_manifest uses
 * RecordReader directly, in the order it expects: open, required fields by index, then finish.
 * Path text from raw bytes and parse_json are also checked to always give JSON that can be written
 * back out.
 */
#include "batch/forms.hpp"
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace fennow::batch {
namespace {

using Kind = ResizeMode::Kind;
using namespace json;  // the record reader under the forms

// When the fixture fails to parse, this records a failure and returns an empty Json instead of
// stopping. The test goes on, and the reader then fails on the empty value.
Json parsed(const std::string& text) {
  Result<Json> value = parse_json(text);
  if (!value) ADD_FAILURE() << "fixture does not parse: " << text;
  return value ? std::move(value).value() : Json();
}

// Every reader as "reason text or empty when it reads", so one table can drive them all.
using Reader = std::function<std::string(const Json&)>;
// Takes a plain function pointer, so each reader can be passed by its name alone. Success gives an
// empty text. Every failure is also checked to carry kInvalidArgsCode, as a side effect of
// reading.
template <class T>
Reader reason_of(Result<T> (*read)(const Json&)) {
  return [read](const Json& value) {
    Result<T> result = read(value);
    if (result) return std::string();
    EXPECT_EQ(result.error().code, kInvalidArgsCode);
    return result.error().message;
  };
}

// Builds an expected mode with zeros in every field the mode does not use. The readers must leave
// those fields zero, even when the input holds them, as the "none" case with pixels 3 shows.
ResizeMode resize(Kind mode, std::uint32_t pixels = 0, std::uint32_t width = 0, std::uint32_t height = 0,
                  float percent = 0) {
  ResizeMode value;
  value.mode = mode;
  value.pixels = pixels;
  value.width = width;
  value.height = height;
  value.percent = percent;
  return value;
}

TEST(Forms, ProcessOptionsInBothForms) {
  ProcessOptions expected;
  expected.format = OutputFormat::Webp;
  expected.quality = 82;
  expected.targetBytes = 200000;
  expected.resize = resize(Kind::Fit, 0, 800, 600);
  expected.metadata = MetadataPolicy::StripGps;
  expected.background = " #00FF00 ";  // kept as sent

  // The object form has an extra member, "pageOnly", which is ignored. The third text mixes forms:
  // enumerated values as single-member objects, and the resize mode as an object inside an array.
  // The spaces in background are kept, not trimmed.
  for (const char* text : {
           R"({"background":" #00FF00 ","metadata":"stripGps","resize":{"height":600,"mode":"fit","width":800},
               "targetBytes":200000,"quality":82,"format":"webp","pageOnly":[1,2]})",
           R"(["webp",82,200000,["fit",800,600],"stripGps"," #00FF00 "])",
           R"([{"webp":null},82,200000,{"mode":"fit","width":800,"height":600},{"stripGps":null}," #00FF00 "])",
       }) {
    Result<ProcessOptions> options = process_options_from_json(parsed(text));
    ASSERT_TRUE(options) << text << ": " << options.error().message;
    EXPECT_EQ(*options, expected) << text;
  }

  // No target: absent, or null in either form; zero is a target.
  struct Case { const char* text; std::optional<std::uint64_t> target; };
  // A missing target and a null target, in either form, both mean no target. 0 is read as a real
  // target. The largest u64 value is read exactly, not through a float.
  for (const Case& c : {
           Case{R"({"format":"png","quality":0,"resize":{"mode":"none"},"metadata":"stripAll","background":""})", {}},
           Case{R"({"format":"png","quality":0,"targetBytes":null,"resize":["none"],"metadata":"stripAll","background":""})", {}},
           Case{R"(["png",0,null,["none"],"stripAll",""])", {}},
           Case{R"(["png",255,0,["none"],"stripAll",""])", 0},
           Case{R"(["png",255,18446744073709551615,["none"],"stripAll",""])", std::numeric_limits<std::uint64_t>::max()},
       }) {
    Result<ProcessOptions> options = process_options_from_json(parsed(c.text));
    ASSERT_TRUE(options) << c.text << ": " << options.error().message;
    EXPECT_EQ(options->targetBytes, c.target) << c.text;
  }
}

TEST(Forms, ValuesBuiltInCodeAreSignedIntegersAndStillRead) {
  const Json options = {{"format", "jpeg"}, {"quality", 90}, {"targetBytes", 5},
                        {"resize", {{"mode", "longEdge"}, {"pixels", 1920}}}, {"metadata", "keepAll"}, {"background", "#fff"}};
  // This pins that the value under test is stored as a signed integer, so the reader must accept
  // that kind as well as the kind that parsing text produces.
  ASSERT_EQ(options["quality"].type(), Json::value_t::number_integer);
  Result<ProcessOptions> read = process_options_from_json(options);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->quality, 90);
  EXPECT_EQ(read->resize, resize(Kind::LongEdge, 1920));
}

TEST(Forms, ResizeModesInBothForms) {
  struct Case { const char* text; ResizeMode expected; };
  // A mode reads only its own members: pixels is ignored for none and for fit. percent has no
  // range check, so 0.1 and -3 are read as given. Values past float range become infinity.
  // 3.4028235e38 rounds down to the largest float, while 3.4028235677973366e38 lies at the
  // rounding boundary above it and rounds up to infinity.
  const Case cases[] = {
      {R"({"mode":"none"})", resize(Kind::None)},
      {R"({"mode":"none","pixels":3})", resize(Kind::None)},
      {R"(["none"])", resize(Kind::None)},
      {R"({"mode":"longEdge","pixels":1920})", resize(Kind::LongEdge, 1920)},
      {R"(["longEdge",1920])", resize(Kind::LongEdge, 1920)},
      {R"({"pixels":0,"mode":"width"})", resize(Kind::Width, 0)},
      {R"(["height",4294967295])", resize(Kind::Height, 4294967295U)},
      {R"({"mode":"fit","width":800,"height":600,"pixels":9})", resize(Kind::Fit, 0, 800, 600)},
      {R"(["fit",800,600])", resize(Kind::Fit, 0, 800, 600)},
      {R"({"mode":"percent","percent":50})", resize(Kind::Percent, 0, 0, 0, 50.0F)},
      {R"(["percent",12.5])", resize(Kind::Percent, 0, 0, 0, 12.5F)},
      {R"(["percent",0.1])", resize(Kind::Percent, 0, 0, 0, 0.1F)},
      {R"(["percent",-3])", resize(Kind::Percent, 0, 0, 0, -3.0F)},
      {R"(["percent",18446744073709551615])", resize(Kind::Percent, 0, 0, 0, 18446744073709551615.0F)},
      {R"(["percent",3.4028235e38])", resize(Kind::Percent, 0, 0, 0, std::numeric_limits<float>::max())},
      {R"(["percent",3.4028235677973366e38])", resize(Kind::Percent, 0, 0, 0, std::numeric_limits<float>::infinity())},
      {R"(["percent",1e300])", resize(Kind::Percent, 0, 0, 0, std::numeric_limits<float>::infinity())},
      {R"(["percent",-1e300])", resize(Kind::Percent, 0, 0, 0, -std::numeric_limits<float>::infinity())},
  };
  for (const Case& c : cases) {
    Result<ResizeMode> mode = resize_mode_from_json(parsed(c.text));
    ASSERT_TRUE(mode) << c.text << ": " << mode.error().message;
    EXPECT_EQ(*mode, c.expected) << c.text;
  }
}

TEST(Forms, EnumeratedValuesAsTextOrSingleMemberObject) {
  for (const auto& [text, expected] : std::initializer_list<std::pair<const char*, OutputFormat>>{
           {R"("original")", OutputFormat::Original}, {R"("jpeg")", OutputFormat::Jpeg},
           {R"({"png":null})", OutputFormat::Png}, {R"("webp")", OutputFormat::Webp}}) {
    Result<OutputFormat> format = output_format_from_json(parsed(text));
    ASSERT_TRUE(format) << text;
    EXPECT_EQ(*format, expected);
    // Round trip: the text written by json_text for each value reads back as the same value.
    EXPECT_EQ(output_format_from_json(json_text(expected)).value(), expected);
  }
  for (const auto& [text, expected] : std::initializer_list<std::pair<const char*, MetadataPolicy>>{
           {R"("keepAll")", MetadataPolicy::KeepAll}, {R"({"stripGps":null})", MetadataPolicy::StripGps},
           {R"("stripAll")", MetadataPolicy::StripAll}}) {
    Result<MetadataPolicy> policy = metadata_policy_from_json(parsed(text));
    ASSERT_TRUE(policy) << text;
    EXPECT_EQ(*policy, expected);
    EXPECT_EQ(metadata_policy_from_json(json_text(expected)).value(), expected);
  }
  for (const auto& [text, expected] : std::initializer_list<std::pair<const char*, ConflictPolicy>>{
           {R"({"rename":null})", ConflictPolicy::Rename}, {R"("overwrite")", ConflictPolicy::Overwrite},
           {R"("skip")", ConflictPolicy::Skip}}) {
    Result<ConflictPolicy> policy = conflict_policy_from_json(parsed(text));
    ASSERT_TRUE(policy) << text;
    EXPECT_EQ(*policy, expected);
    EXPECT_EQ(conflict_policy_from_json(json_text(expected)).value(), expected);
  }
}

TEST(Forms, OutputSettingsAndQueueItemsInBothForms) {
  // Fields in declaration order: outputDir, suffix, conflict, preserveStructure, keepModifiedTime.
  // The spaces in the texts are kept as sent.
  const OutputSettings expected{" /out ", " -small ", ConflictPolicy::Skip, true, false};
  for (const char* text : {
           R"({"outputDir":" /out ","suffix":" -small ","conflict":"skip","preserveStructure":true,
               "keepModifiedTime":false,"theme":"dark"})",
           R"([" /out "," -small ",{"skip":null},true,false])",
       }) {
    Result<OutputSettings> settings = output_settings_from_json(parsed(text));
    ASSERT_TRUE(settings) << text << ": " << settings.error().message;
    EXPECT_EQ(*settings, expected);
  }

  // An extra "size" member is ignored, and a missing root reads the same as a null root. An empty
  // root is kept as "", not treated as no root. The backslash path is kept as given.
  Result<std::vector<QueueItem>> items = queue_items_from_json(parsed(
      R"([{"path":"/a/1.jpg","root":"/a","size":5},{"path":"/b.png"},{"path":"c\\d.gif","root":null},
          ["/e.webp",null],["/f.bmp",""],{"root":"","path":"/f.bmp"}])"));
  ASSERT_TRUE(items) << items.error().message;
  const std::vector<QueueItem> expected_items{
      {"/a/1.jpg", "/a"}, {"/b.png", std::nullopt}, {"c\\d.gif", std::nullopt},
      {"/e.webp", std::nullopt}, {"/f.bmp", ""}, {"/f.bmp", ""}};
  EXPECT_EQ(*items, expected_items);

  Result<std::vector<QueueItem>> empty = queue_items_from_json(parsed("[]"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Forms, ReasonTexts) {
  const Reader options = reason_of(process_options_from_json);
  const Reader resize_mode = reason_of(resize_mode_from_json);
  const Reader output = reason_of(output_settings_from_json);
  const Reader item = reason_of(queue_item_from_json);
  const Reader items = reason_of(queue_items_from_json);
  const Reader format = reason_of(output_format_from_json);
  const Reader conflict = reason_of(conflict_policy_from_json);
  const Reader metadata = reason_of(metadata_policy_from_json);

  // A valid options record with one member replaced.
  const auto with = [](const std::string& key, const std::string& value) {
    // Starts from a record that reads, so each case's reason comes only from the member that was
    // replaced.
    Json record = Json::parse(R"({"format":"jpeg","quality":80,"resize":{"mode":"none"},"metadata":"keepAll","background":"#ffffff"})");
    record[key] = Json::parse(value);
    return record.dump();
  };

  // read is a reference to one of the Reader objects above; they live until the end of the test,
  // so the table may hold them this way.
  struct Case { const Reader& read; std::string text; const char* reason; };
  // Rules fixed by the table. An integer that does not fit the field gives "invalid value", while
  // any floating-point value, even 82.0, gives "invalid type". 8.2e1 is quoted as 82.0, so the
  // message shows the read value, not the source text. 2^64 no longer fits an integer and reads as
  // floating point. Only the first missing field, in declaration order, is named. A resize array
  // counts its length without the tag: ["longEdge"] has length 0. An array that is too long for a
  // resize variant gets its own wording.
  const Case cases[] = {
      // Field widths.
      {options, with("quality", "256"), "invalid value: integer `256`, expected u8"},
      {options, with("quality", "-1"), "invalid value: integer `-1`, expected u8"},
      {options, with("quality", "82.0"), "invalid type: floating point `82.0`, expected u8"},
      {options, with("quality", "8.2e1"), "invalid type: floating point `82.0`, expected u8"},
      {options, with("quality", "82.5"), "invalid type: floating point `82.5`, expected u8"},
      {options, with("quality", "\"82\""), "invalid type: string \"82\", expected u8"},
      {options, with("quality", "null"), "invalid type: null, expected u8"},
      {options, with("targetBytes", "-1"), "invalid value: integer `-1`, expected u64"},
      {options, with("targetBytes", "18446744073709551616"),
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {options, with("targetBytes", "false"), "invalid type: boolean `false`, expected u64"},
      {resize_mode, R"(["width",4294967296])", "invalid value: integer `4294967296`, expected u32"},
      {resize_mode, R"({"mode":"width","pixels":1920.0})", "invalid type: floating point `1920.0`, expected u32"},
      {resize_mode, R"({"mode":"fit","width":-5,"height":1})", "invalid value: integer `-5`, expected u32"},
      {resize_mode, R"(["percent","50"])", "invalid type: string \"50\", expected f32"},
      // Missing members, in declaration order.
      {options, R"({"quality":80})", "missing field `format`"},
      {options, R"({"format":"png","quality":80,"resize":{"mode":"none"},"metadata":"keepAll"})",
       "missing field `background`"},
      {resize_mode, R"({"mode":"longEdge"})", "missing field `pixels`"},
      {resize_mode, R"({"mode":"fit","width":800})", "missing field `height`"},
      {resize_mode, R"({"pixels":5})", "missing field `mode`"},
      {resize_mode, "[]", "missing field `mode`"},
      {output, R"({"outputDir":"/o","suffix":"","conflict":"skip","preserveStructure":true})",
       "missing field `keepModifiedTime`"},
      {item, R"({"root":"/a"})", "missing field `path`"},
      // Unknown variants (case matters).
      {resize_mode, R"({"mode":"LongEdge","pixels":5})",
       "unknown variant `LongEdge`, expected one of `none`, `longEdge`, `width`, `height`, `fit`, `percent`"},
      {format, R"("JPEG")", "unknown variant `JPEG`, expected one of `original`, `jpeg`, `png`, `webp`"},
      {metadata, R"({"strip":null})", "unknown variant `strip`, expected one of `keepAll`, `stripGps`, `stripAll`"},
      {conflict, R"("")", "unknown variant ``, expected one of `rename`, `overwrite`, `skip`"},
      // Enumerated values in the wrong shape.
      {conflict, R"({"rename":1})", "invalid type: integer `1`, expected unit"},
      {conflict, "{}", "invalid value: map, expected map with a single key"},
      {conflict, R"({"rename":null,"skip":null})", "invalid value: map, expected map with a single key"},
      {conflict, "1", "invalid type: integer `1`, expected string or map"},
      {format, R"(["jpeg"])", "invalid type: sequence, expected string or map"},
      {format, "null", "invalid type: null, expected string or map"},
      // Array forms of the wrong length.
      {options, R"(["jpeg",80,null,["none"],"keepAll"])", "invalid length 5, expected struct ProcessOptions with 6 elements"},
      {options, R"(["jpeg",80,null,["none"],"keepAll","#fff",1])", "invalid length 7, expected fewer elements in array"},
      {options, "[]", "invalid length 0, expected struct ProcessOptions with 6 elements"},
      {output, R"(["/o","","rename",true])", "invalid length 4, expected struct OutputSettings with 5 elements"},
      {item, R"(["a.jpg"])", "invalid length 1, expected struct QueueItem with 2 elements"},
      {item, R"(["a.jpg",null,null])", "invalid length 3, expected fewer elements in array"},
      {resize_mode, R"(["longEdge"])", "invalid length 0, expected struct variant ResizeMode::LongEdge with 1 element"},
      {resize_mode, R"(["width"])", "invalid length 0, expected struct variant ResizeMode::Width with 1 element"},
      {resize_mode, R"(["height"])", "invalid length 0, expected struct variant ResizeMode::Height with 1 element"},
      {resize_mode, R"(["fit",800])", "invalid length 1, expected struct variant ResizeMode::Fit with 2 elements"},
      {resize_mode, R"(["percent"])", "invalid length 0, expected struct variant ResizeMode::Percent with 1 element"},
      {resize_mode, R"(["fit",800,600,1])", "invalid length 3, expected 2 elements in sequence"},
      {resize_mode, R"(["longEdge",1,2])", "invalid length 2, expected 1 element in sequence"},
      {resize_mode, R"(["none",5])", "invalid length 1, expected 0 elements in sequence"},
      // Records and plain values of the wrong JSON type.
      {options, "null", "invalid type: null, expected struct ProcessOptions"},
      {options, R"("jpeg")", "invalid type: string \"jpeg\", expected struct ProcessOptions"},
      {output, "true", "invalid type: boolean `true`, expected struct OutputSettings"},
      {item, R"("/a.jpg")", "invalid type: string \"/a.jpg\", expected struct QueueItem"},
      {items, "null", "invalid type: null, expected a sequence"},
      {items, R"({"path":"/a.jpg"})", "invalid type: map, expected a sequence"},
      {items, R"([{"path":"/a.jpg"},5])", "invalid type: integer `5`, expected struct QueueItem"},
      {items, R"([["a.jpg"]])", "invalid length 1, expected struct QueueItem with 2 elements"},
      {resize_mode, R"("none")", "invalid type: string \"none\", expected internally tagged enum ResizeMode"},
      {resize_mode, "7", "invalid type: integer `7`, expected internally tagged enum ResizeMode"},
      {resize_mode, R"({"mode":null})", "invalid type: null, expected variant identifier"},
      {resize_mode, "[1,2]", "invalid type: integer `1`, expected variant identifier"},
      {options, with("background", "null"), "invalid type: null, expected a string"},
      {options, with("resize", "[]"), "missing field `mode`"},
      {output, R"(["/o","","rename","yes",false])", "invalid type: string \"yes\", expected a boolean"},
      {output, R"([null,"","rename",true,false])", "invalid type: null, expected a string"},
      {item, R"({"path":"/a","root":5})", "invalid type: integer `5`, expected a string"},
  };
  // Every reason must match exactly; an empty expected reason would mean the text should read.
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(parsed(c.text)), c.reason) << c.text;
  }
}

// How a found value is described (our wording for what is left open).
TEST(Forms, FoundValueWording) {
  struct Case { const char* text; const char* described; };
  // Integers lose the sign of zero (-0 is integer 0), but floating point keeps it (-0.0). A float
  // with a whole-number value still shows ".0", and large exponents print as "1e+300". Strings are
  // quoted with their escapes. Arrays and objects are named only, without their contents.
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
  for (const Case& c : cases) {
    EXPECT_EQ(describe_found(parsed(c.text)), c.described) << c.text;
  }
}

TEST(Forms, ArgumentsOfACommand) {
  const Json args = parsed(
      R"({"items":[["/in/a.jpg",null]],"options":["jpeg",80,null,["none"],"keepAll","#fff"],
          "output":{"outputDir":"/out","suffix":"","conflict":"rename","preserveStructure":false,"keepModifiedTime":true}})");
  // Only the key matters for reading. The command name goes into error messages only, so reading
  // options under preview_image still works here.
  EXPECT_TRUE(read_queue_items("process_images", args));
  EXPECT_TRUE(read_process_options("preview_image", args));
  EXPECT_TRUE(read_output_settings("process_images", args));

  struct Case { std::function<std::string()> read; const char* text; };
  const auto message = [](auto result) { return result ? std::string() : std::move(result).error().message; };
  // Every message starts with "invalid args `key` for command `name`: " and then the reason. A
  // missing key and args that are not an object, such as "[]", are both reported as a missing
  // required key. A value of the wrong type is reported with the reader's own wording.
  const Case cases[] = {
      {[&] { return message(read_output_settings("process_images", parsed(R"({"items":[]})"))); },
       "invalid args `output` for command `process_images`: command process_images missing required key output"},
      {[&] { return message(read_process_options("preview_image", parsed(R"({"path":"/a.jpg"})"))); },
       "invalid args `options` for command `preview_image`: command preview_image missing required key options"},
      {[&] { return message(read_queue_items("process_images", parsed(R"({"items":null})"))); },
       "invalid args `items` for command `process_images`: invalid type: null, expected a sequence"},
      {[&] { return message(read_process_options("process_images", parsed(R"({"options":["jpeg",256]})"))); },
       "invalid args `options` for command `process_images`: invalid value: integer `256`, expected u8"},
      {[&] { return message(read_queue_items("process_images", parsed("[]"))); },
       "invalid args `items` for command `process_images`: command process_images missing required key items"},
      {[&] {
         // read_argument is the general form: it looks up the key, then passes the value to the
         // given element reader, here read_bool.
         return message(read_argument<bool>("open_result", parsed(R"({"path":"/x","reveal":"no"})"), "reveal", read_bool));
       },
       "invalid args `reveal` for command `open_result`: invalid type: string \"no\", expected a boolean"},
      {[&] {
         return message(read_argument<std::vector<std::string>>("expand_paths", parsed(R"({"paths":["/a",1]})"), "paths",
                                                                read_string_list));
       },
       "invalid args `paths` for command `expand_paths`: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(), c.text);

  // Errors from the argument readers are answered as plain texts: no code text leaks into the message.
  Result<OutputSettings> missing = read_output_settings("process_images", parsed("{}"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.find('|'), std::string::npos);
}

// The update manifest is read by the same record rules; a reader written the way the updater will.
struct Manifest {
  // The only string the reader keeps; the other string fields are checked and then dropped.
  std::string version;
  std::uint64_t bytes = 0;
};
// Field indexes are positions in kKeys, which also gives the order expected in the array form. The
// strings are read first, so a missing sha256 (index 4) is reported before bytes (index 5) is
// checked. finish runs last, and its failure is returned the same way as a field's.
Result<Manifest> read_manifest(const Json& value) {
  static constexpr std::array<std::string_view, 7> kKeys{"schema", "version", "platform", "url",
                                                         "sha256", "bytes",   "publishedAt"};
  Result<RecordReader> record = RecordReader::open(value, "struct UpdateManifest", kKeys);
  if (!record) return std::move(record).error();
  Manifest manifest;
  for (std::size_t field : {0U, 1U, 2U, 3U, 4U, 6U}) {
    Result<std::string> text = record->required<std::string>(field, read_string);
    if (!text) return std::move(text).error();
    if (field == 1) manifest.version = *text;
  }
  Result<std::uint64_t> bytes = record->required<std::uint64_t>(5, read_u64);
  if (!bytes) return std::move(bytes).error();
  manifest.bytes = *bytes;
  if (Status done = record->finish(); !done) return std::move(done).error();
  return manifest;
}

TEST(Forms, UpdateManifestByTheSameRules) {
  struct Case { const char* text; const char* reason; };
  const Case cases[] = {
      {R"({"schema":"1","version":"2.0.1","platform":"x","url":"u","sha256":"s","bytes":18446744073709551615,
           "publishedAt":"p","notes":"ignored"})", ""},
      {R"(["1","2.0.1","x","u","s",18446744073709551615,"p"])", ""},
      {R"({"schema":"1","version":"2.0.1","platform":"x","url":"u","bytes":5,"publishedAt":"p"})",
       "missing field `sha256`"},
      {R"(["1","2.0.1","x","u","s",5])", "invalid length 6, expected struct UpdateManifest with 7 elements"},
      {R"(["1","2.0.1","x","u","s",-5,"p"])", "invalid value: integer `-5`, expected u64"},
      {R"("2.0.1")", "invalid type: string \"2.0.1\", expected struct UpdateManifest"},
  };
  // Cases with an empty reason must read, and both of those carry the largest u64 value in bytes.
  // The object case also has a "notes" member, which is ignored.
  for (const Case& c : cases) {
    Result<Manifest> manifest = read_manifest(parsed(c.text));
    EXPECT_EQ(manifest ? "" : manifest.error().message, c.reason) << c.text;
    if (manifest) {
      // Every case that reads has bytes set to the largest u64 value, so this shows the value
      // survives without going through a float.
      EXPECT_EQ(manifest->bytes, std::numeric_limits<std::uint64_t>::max());
    }
  }
}

TEST(Forms, TextsFromBytesAreAlwaysValidJson) {
  // Invalid sequences (a lone continuation byte, a truncated sequence, an overlong slash) become U+FFFD.
  const std::string bytes = std::string("/photos/a\x80") + "b\xE2\x82" + "/\xC0\xAF.jpg";
  // The invalid bytes become U+FFFD (EF BF BD): one for the lone continuation byte, one for the
  // truncated sequence, and two for the overlong pair, one for each of its bytes.
  const std::string text = platform::path_text(std::filesystem::path(bytes));
  EXPECT_EQ(text, "/photos/a\xEF\xBF\xBD" "b\xEF\xBF\xBD/\xEF\xBF\xBD\xEF\xBF\xBD.jpg");
  EXPECT_NO_THROW((void)Json(text).dump());
  EXPECT_EQ(platform::path_text("/ok/été.png"), "/ok/été.png");
  // A NUL byte is valid UTF-8, so lossy_utf8 keeps it.
  EXPECT_EQ(platform::lossy_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));

  // An unknown variant quotes the text it got, which must stay writable too.
  const Json bad_text = std::string("jp\xFFg");
  // The message quotes the invalid text it got, so it must also go through the replacement for
  // Json to write it out without throwing.
  Result<OutputFormat> format = output_format_from_json(bad_text);
  ASSERT_FALSE(format);
  EXPECT_NO_THROW((void)Json(format.error().message).dump());
}

TEST(Forms, ParsingNeverThrows) {
  EXPECT_TRUE(parse_json(R"({"a":[1,2.5,"x"]})"));
  // Empty text, unclosed brackets, a trailing comma, a number out of double range, an invalid
  // UTF-8 byte in a string, a misspelled literal, and 100000 open brackets are all refused with
  // the code "invalid_json", and none throws.
  for (const std::string& text : std::vector<std::string>{"", "{", "[1,]", "1e400", "\"\xFF\"", "nul", std::string(100000, '[')}) {
    Result<Json> value = parse_json(text);
    EXPECT_FALSE(value) << text.substr(0, 20);
    if (!value) {
      EXPECT_EQ(value.error().code, "invalid_json");
      EXPECT_NO_THROW((void)Json(value.error().message).dump());
    }
  }
  // Deep nesting parses without recursion and is refused by the reader as a value of the wrong type.
  Result<Json> deep = parse_json(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_TRUE(deep);
  // The outer array is read as the list of items. Its first element is an array, so it is read as
  // a QueueItem in array form. That item's first element, its path, is an array where a string was
  // expected, so reading stops there without going deeper.
  EXPECT_EQ(queue_items_from_json(*deep).error().message, "invalid type: sequence, expected a string");
}

}  // namespace
}  // namespace fennow::batch
