#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest.hpp"
#include "support/update_test_support.hpp"

namespace fennow::update {
namespace {

using testing::StringSource;

// Exactly 64 hex digits, the length that validation accepts.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The prefix that validation requires every download url to start with, byte for byte.
const std::string kBase = "https://updates.example/linux-x86_64/downloads/";
// A complete record whose url lies under kBase; the validation table asserts that it passes before
// changing anything.
const std::string kValid = R"({"schema":1,"version":"1.2.0","platform":"linux-x86_64","url":")" + kBase +
                           R"(Fennow-update-1.2.0.AppImage","sha256":")" + kDigest +
                           R"(","bytes":123,"publishedAt":"2026-01-01T00:00:00Z"})";

// Streams the text through a StringSource, so errors are met in document order and carry
// positions.
Result<UpdateManifest> read_text(std::string text) {
  StringSource source(std::move(text));
  return read_update_manifest_text(source);
}

// Parses the whole text first and then reads the value, so its errors carry no position.
Result<UpdateManifest> read_value(const std::string& text) { return read_update_manifest(json::Json::parse(text)); }

// "(read)" stands in for success, so comparing against an expected message fails readably when
// reading unexpectedly works.
std::string error_of(const Result<UpdateManifest>& result) { return result ? "(read)" : result.error().message; }

// The valid manifest with one member's value replaced, as written.
std::string with(const std::string& key, const std::string& value) {
  std::string text = kValid;
  // The search finds the opening quote of the key, and adding the key length plus 3 skips both
  // quotes and the colon. For "schema" found at index 1, start is 1+6+3=10, the first character of
  // its value. The key must be present in kValid.
  const auto start = text.find("\"" + key + "\":") + key.size() + 3;
  // The value ends at the next comma or closing brace, which works because no value in kValid
  // contains either character.
  const auto end = text.find_first_of(",}", start);
  return text.replace(start, end - start, value);
}

TEST(UpdateManifestReading, BothSourcesAgree) {
  struct Case {
    std::string name;
    std::string text;
    std::string reason;  // empty: the reading succeeds
  };
  // These cases show that keys are matched case-sensitively, that unknown keys are skipped even
  // when repeated, and that missing fields are reported in field order. A field's own error is
  // reported before any missing field. Arrays are read by position in field order and must have
  // exactly seven elements. Integers beyond the u32 and u64 limits are refused, and past the u64
  // limit the number is reported as floating point.
  const std::vector<Case> cases = {
      {"any order, extra nested keys",
       R"({"publishedAt":"p","extra":{"a":[1,{"b":null}]},"bytes":5,"sha256":")" + kDigest +
           R"(","url":"u","platform":"linux-x86_64","version":"v","more":[[]],"schema":1})",
       ""},
      {"skipped keys repeat", R"({"x":1,"x":2,)" + kValid.substr(1), ""},
      {"schema in capitals is skipped", R"({"Schema":1})", "missing field `schema`"},
      {"empty object", "{}", "missing field `schema`"},
      {"a field's error before a missing field", R"({"version":5})", "invalid type: integer `5`, expected a string"},
      {"first missing in field order", R"({"schema":1,"version":"v","platform":"p","url":"u","sha256":"s"})",
       "missing field `bytes`"},
      {"schema 1.0", with("schema", "1.0"), "invalid type: floating point `1.0`, expected u32"},
      {"schema as text", with("schema", R"("1")"), R"(invalid type: string "1", expected u32)"},
      {"schema negative", with("schema", "-1"), "invalid value: integer `-1`, expected u32"},
      {"schema beyond u32", with("schema", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {"schema 2 reads", with("schema", "2"), ""},
      {"bytes beyond u64", with("bytes", "18446744073709551616"),
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"bytes largest", with("bytes", "18446744073709551615"), ""},
      {"bytes 0 reads", with("bytes", "0"), ""},
      {"bytes null", with("bytes", "null"), "invalid type: null, expected u64"},
      {"version as number", with("version", "5"), "invalid type: integer `5`, expected a string"},
      {"publishedAt as map", with("publishedAt", "{}"), "invalid type: map, expected a string"},
      {"empty texts read", with("version", R"("")"), ""},
      {"array of seven", R"([1,"1.2.0","linux-x86_64","u",")" + kDigest + R"(",123,"2026"])", ""},
      {"array of six", R"([1,"1.2.0","linux-x86_64","u","s",123])",
       "invalid length 6, expected struct UpdateManifest with 7 elements"},
      {"empty array", "[]", "invalid length 0, expected struct UpdateManifest with 7 elements"},
      {"array of eight", R"([1,"v","p","u","s",1,"t",[8]])", "invalid length 8, expected fewer elements in array"},
      {"array field of wrong type", R"([1,2,"p","u","s",1,"t"])", "invalid type: integer `2`, expected a string"},
      {"a string", R"("1.2")", R"(invalid type: string "1.2", expected struct UpdateManifest)"},
      {"null", "null", "invalid type: null, expected struct UpdateManifest"},
      {"a number", "7", "invalid type: integer `7`, expected struct UpdateManifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<UpdateManifest> from_text = read_text(c.text);
    const Result<UpdateManifest> from_value = read_value(c.text);
    if (c.reason.empty()) {
      ASSERT_TRUE(from_text) << from_text.error().message;
      ASSERT_TRUE(from_value) << from_value.error().message;
      EXPECT_EQ(*from_text, *from_value);
    } else {
      // The text path adds a position after the same reason.
      EXPECT_TRUE(error_of(from_text).starts_with(c.reason + " at line ")) << error_of(from_text);
      EXPECT_EQ(error_of(from_value), c.reason);
    }
  }
}

TEST(UpdateManifestReading, TextIsReadInDocumentOrderWithPositions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // a repeated field fails before its value is read, equal or not
      {"{\n\"version\":\"a\",\n\"version\":!!!", "duplicate field `version` at line 3 column 9"},
      // a field's error comes before a later missing field, which comes before what follows the record
      {R"({"version":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
      {"{} x", "missing field `schema` at line 1 column 2"},
      // "-0" is written as a negative number, not as an unsigned integer
      {with("schema", "-0"), "invalid type: floating point `-0.0`, expected u32 at line 1 column 13"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(read_text(text)), message);
  }
}

// A parsed value is read in the sorted byte order of its keys rather than in field order. Since
// "bytes" < "schema", the bytes error wins in the first case, and since "publishedAt" < "schema" <
// "url", the null publishedAt wins in the last.
TEST(UpdateManifestReading, ParsedValueIsReadInTheByteOrderOfItsKeys) {
  std::string schema_and_bytes_wrong = with("bytes", R"("x")");
  // The first '1' in the text is the schema value, because kValid begins with it; this turns
  // schema into the string "1".
  schema_and_bytes_wrong.replace(schema_and_bytes_wrong.find('1'), 1, R"("1")");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {schema_and_bytes_wrong, R"(invalid type: string "x", expected u64)"},
      {R"({"version":5,"bytes":"x"})", R"(invalid type: string "x", expected u64)"},
      {R"({"url":1,"schema":-1,"publishedAt":null})", "invalid type: null, expected a string"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(read_value(text)), message);
  }
  // The same text read as it is written meets schema first.
  EXPECT_TRUE(error_of(read_text(schema_and_bytes_wrong)).starts_with(R"(invalid type: string "1", expected u32)"));
}

// White space may surround the single value. Anything after it, a leading byte-order mark, cut-off
// text, an overflowing number or ill-formed UTF-8 is refused, and every refusal carries a
// position.
TEST(UpdateManifestReading, TextMustBeOneValueAmidWhiteSpace) {
  EXPECT_TRUE(read_text(" \t\r\n" + kValid + "\n \t"));
  const std::vector<std::pair<std::string, std::string>> refused = {
      {kValid + " {}", "trailing characters at line 1 column "},
      {kValid + "x", "trailing characters at line 1 column "},
      {"\xEF\xBB\xBF" + kValid, "expected a JSON value, found a byte-order mark at line 1 column 0"},
      {"", "syntax error while parsing value - unexpected end of input"},
      {R"({"schema":1,)", "syntax error while parsing object key - unexpected end of input"},
      {R"({"schema":1e400})", "number overflow"},
      {"{\"version\":\"\xFF\"}", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
  };
  for (const auto& [text, start] : refused) {
    SCOPED_TRACE(text);
    const std::string message = error_of(read_text(text));
    EXPECT_TRUE(message.starts_with(start)) << message;
    EXPECT_NE(message.find(" at line "), std::string::npos) << message;
  }
}

// The source is built to end with the error `cut`. Whether its text is a full valid record, a
// cut-off one or empty, the reader must return that error unchanged rather than a parse error or a
// manifest.
TEST(UpdateManifestReading, SourceFailureWinsOverWhatTheTextLooksLike) {
  const AppError cut{"body_failed", "transfer closed with 12 bytes remaining to read"};
  for (const std::string& text : std::vector<std::string>{kValid, R"({"schema":1,"vers)", ""}) {
    SCOPED_TRACE(text);
    StringSource source(text, 5, cut);
    const Result<UpdateManifest> result = read_update_manifest_text(source);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), cut);
  }
}

// Writing emits exactly the seven known fields in field order with no white space and drops the
// unknown key "x". It escapes the quote and the newline, keeps é as raw bytes, and round-trips the
// largest u32 and u64.
TEST(UpdateManifestWriting, SevenKeysInFieldOrderWithoutWhiteSpace) {
  const Result<UpdateManifest> manifest =
      read_text(R"({"publishedAt":"t\"1","x":[1],"bytes":18446744073709551615,"sha256":"s","url":"u/é",)"
                R"("platform":"p","version":"v\n","schema":4294967295})");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(write_update_manifest(*manifest),
            R"({"schema":4294967295,"version":"v\n","platform":"p","url":"u/é","sha256":"s",)"
            R"("bytes":18446744073709551615,"publishedAt":"t\"1"})");
}

// Each case applies one change to a fresh copy of the valid manifest and checks the validator's
// verdict.
TEST(UpdateManifestValidation, Table) {
  UpdaterSettings settings;
  settings.base_url = kBase;
  settings.platform = std::string(kUpdatePlatform);
  const UpdateManifest valid = *read_value(kValid);
  // A valid baseline ensures that every false verdict below comes from its own change alone.
  ASSERT_TRUE(validate_update_manifest(valid, settings));

  struct Case {
    std::string name;
    void (*change)(UpdateManifest&);
    bool valid;
  };
  // Only schema 1 passes, even though schema 2 reads. The platform must match exactly, and the
  // digest must be 64 hex digits in either case. The url must start with kBase exactly over https,
  // and must hold no "." or ".." segment, whether written plainly, percent-encoded or behind a
  // backslash, except in the query. No NUL, CR, LF, tab or DEL may appear, while non-ASCII names,
  // empty texts and zero bytes pass.
  const std::vector<Case> cases = {
      {"schema 2", [](UpdateManifest& m) { m.schema = 2; }, false},
      {"schema 0", [](UpdateManifest& m) { m.schema = 0; }, false},
      {"platform capitalised", [](UpdateManifest& m) { m.platform = "Linux-x86_64"; }, false},
      {"platform with a trailing blank", [](UpdateManifest& m) { m.platform = "linux-x86_64 "; }, false},
      {"another architecture", [](UpdateManifest& m) { m.platform = "linux-aarch64"; }, false},
      {"the Windows build", [](UpdateManifest& m) { m.platform = "windows-x86_64"; }, false},
      {"63 digits", [](UpdateManifest& m) { m.sha256.pop_back(); }, false},
      {"65 digits", [](UpdateManifest& m) { m.sha256 += "0"; }, false},
      {"a g among the digits", [](UpdateManifest& m) { m.sha256[10] = 'g'; }, false},
      {"a non-ASCII character", [](UpdateManifest& m) { m.sha256.replace(0, 2, "\xC3\xA9"); }, false},
      {"upper-case digits", [](UpdateManifest& m) { m.sha256 = "0123456789ABCDEF" + m.sha256.substr(16); }, true},
      {"the base URL itself", [](UpdateManifest& m) { m.url = kBase; }, true},
      {"host in capitals", [](UpdateManifest& m) { m.url = "https://UPDATES.example/linux-x86_64/downloads/x"; },
       false},
      {"plain http", [](UpdateManifest& m) { m.url = "http://updates.example/linux-x86_64/downloads/x"; }, false},
      {"shorter than the base", [](UpdateManifest& m) { m.url = kBase.substr(0, kBase.size() - 1); }, false},
      {"up and out", [](UpdateManifest& m) { m.url = kBase + "../other/x.AppImage"; }, false},
      {"up, encoded", [](UpdateManifest& m) { m.url = kBase + "%2e%2E/other/x"; }, false},
      {"up, half encoded", [](UpdateManifest& m) { m.url = kBase + ".%2e/other/x"; }, false},
      {"up at the end", [](UpdateManifest& m) { m.url = kBase + "x/.."; }, false},
      {"current folder", [](UpdateManifest& m) { m.url = kBase + "./x"; }, false},
      {"current folder, encoded", [](UpdateManifest& m) { m.url = kBase + "a/%2E/x"; }, false},
      {"dots inside a name", [](UpdateManifest& m) { m.url = kBase + "x..y/.hidden/...AppImage"; }, true},
      {"dots in the query", [](UpdateManifest& m) { m.url = kBase + "x?to=/../y"; }, true},
      {"up behind a NUL", [](UpdateManifest& m) { m.url = kBase + std::string("..\0", 3); }, false},
      {"a NUL inside a name", [](UpdateManifest& m) { m.url = kBase + std::string("x\0y", 3); }, false},
      {"CR LF", [](UpdateManifest& m) { m.url = kBase + "x\r\nHost: elsewhere"; }, false},
      {"a tab", [](UpdateManifest& m) { m.url = kBase + "x\ty"; }, false},
      {"DEL", [](UpdateManifest& m) { m.url = kBase + "x\x7F"; }, false},
      {"up through a backslash", [](UpdateManifest& m) { m.url = kBase + "..\\x"; }, false},
      {"a non-ASCII name", [](UpdateManifest& m) { m.url = kBase + "\xC3\xA9.AppImage"; }, true},
      {"empty version and date", [](UpdateManifest& m) { m.version.clear(), m.publishedAt.clear(); }, true},
      {"bytes 0", [](UpdateManifest& m) { m.bytes = 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy per case keeps changes from building up.
    UpdateManifest manifest = valid;
    c.change(manifest);
    EXPECT_EQ(validate_update_manifest(manifest, settings), c.valid);
  }
}

}  // namespace
}  // namespace fennow::update
