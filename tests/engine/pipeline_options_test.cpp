/*
 * Tests the checks process_image runs before it reads the file, plus the background-colour parser
 * and the data-URL encoder. Each test walks a table of inputs and compares each result with the
 * expected one.
 */
#include <gtest/gtest.h>

#include "engine/engine.hpp"

using namespace fennow::engine;

TEST(ParseBackground, AcceptsOnlyHashAndSixHexDigits) {
  struct Case {
    const char* text;
    std::optional<Rgb8Color> colour;
  };
  // Surrounding whitespace is trimmed, Unicode spaces included, and hex digits ignore case, so
  // AbCdEf gives 171, 205, 239. Anything other than # followed by exactly six hex digits yields no
  // colour.
  const Case cases[] = {
      {" #AbCdEf ", Rgb8Color{171, 205, 239}},
      {"\t#000000\n", Rgb8Color{0, 0, 0}},
      {"\u00A0#ffffff\u3000", Rgb8Color{255, 255, 255}},
      {"#fff", std::nullopt},
      {"ffffff", std::nullopt},
      {"#ffffffff", std::nullopt},
      {"#gggggg", std::nullopt},
      {"#12 456", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_background(c.text), c.colour) << c.text;
}

TEST(ProcessImage, CancelAndBackgroundAreCheckedBeforeTheFileIsTouched) {
  ProcessOptions options;
  options.format = OutputFormat::Png;
  const auto missing = std::filesystem::path("/nonexistent/fennow/a.png");

  // The path does not exist, so getting the cancel error rather than an I/O error shows the probe
  // is asked before the file is opened.
  auto cancelled = process_image(missing, options, [] { return true; });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), cancelled_error());

  for (const char* bad : {"#fff", "ffffff", "#ffffffff", "#gggggg"}) {
    options.background = bad;
    auto refused = process_image(missing, options, [] { return false; });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().one_string(), "invalid_option|Background must be #rrggbb") << bad;
  }
}

TEST(EncodeDataUrl, StandardBase64WithPadding) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* url;
  };
  // One byte gives two Base64 characters and two '=' pads, two bytes give three characters and one
  // pad, and three bytes give four characters and none. The last row produces the '+' and '/'
  // characters.
  const Case cases[] = {
      {{}, "data:image/png;base64,"},
      {{'f'}, "data:image/png;base64,Zg=="},
      {{'f', 'o'}, "data:image/png;base64,Zm8="},
      {{'f', 'o', 'o'}, "data:image/png;base64,Zm9v"},
      {{0xfb, 0xff, 0xbf}, "data:image/png;base64,+/+/"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_data_url("image/png", c.bytes), c.url);
}
