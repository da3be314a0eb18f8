#include <gtest/gtest.h>

#include "color.hpp"
#include "common/test_data.hpp"
#include "decode/decoders.hpp"
#include "engine/engine.hpp"
#include "support/image_fixtures.hpp"

using namespace fennow::engine;
using namespace fennow::test_images;

namespace {

RasterImage picture(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
  auto image = RasterImage::allocate(layout, width, height);
  EXPECT_TRUE(image.ok());
  return std::move(*image);
}

Bytes cmyk_samples(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> ink) {
  Bytes samples;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) samples.insert(samples.end(), ink.begin(), ink.end());
  return samples;
}

fennow::Result<DecodedImage> load_bytes(const std::string& name, const Bytes& bytes) {
  TempDir dir;
  return load_image(dir.write(name, bytes));
}

void expect_near(std::span<const std::uint8_t> got, std::vector<int> want, int tolerance) {
  ASSERT_GE(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

}  // namespace

TEST(ColourProfiles, OnlyCmykProfilesAreCmyk) {
  const Bytes garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'I', 'C', 'C'};
  EXPECT_FALSE(is_cmyk_profile({}));
  EXPECT_FALSE(is_cmyk_profile(garbage));
  EXPECT_FALSE(is_cmyk_profile(make_rgb_profile("Wide")));
  EXPECT_FALSE(is_cmyk_profile(make_grey_profile()));
  EXPECT_TRUE(is_cmyk_profile(make_cmyk_profile()));
}

TEST(ConvertIccToSrgb, ProfilesDescribedAsSrgbAreLeftAlone) {
  RasterImage image = picture(PixelLayout::Rgb8, 1, 1);
  image.u8() = {100, 150, 50};
  struct Case { std::optional<std::string> description; bool converted; };
  const Case cases[] = {
      {"Test Wide RGB", true}, {std::nullopt, true}, {"sRGB IEC61966-2.1", false}, {"SRGB CAPS", false}, {"my-srgb-ish", false},
  };
  for (const auto& c : cases) {
    const auto converted = convert_icc_to_srgb(image, make_rgb_profile(c.description));
    EXPECT_EQ(converted.has_value(), c.converted) << c.description.value_or("(none)");
  }
  EXPECT_FALSE(convert_icc_to_srgb(image, make_grey_profile()).has_value());
  EXPECT_FALSE(convert_icc_to_srgb(image, make_cmyk_profile()).has_value());
  EXPECT_FALSE(convert_icc_to_srgb(image, Bytes{1, 2, 3}).has_value());
  EXPECT_FALSE(convert_icc_to_srgb(image, {}).has_value());
}

TEST(ConvertIccToSrgb, WideGamutColoursMoveAndGreysStayNeutral) {
  RasterImage image = picture(PixelLayout::Rgb8, 2, 1);
  image.u8() = {40, 200, 40, 128, 128, 128};
  const auto converted = convert_icc_to_srgb(image, make_rgb_profile("Wide"));
  ASSERT_TRUE(converted.has_value());
  const auto& out = converted->u8();
  // Adobe RGB's green is beyond sRGB: the red channel drops to the gamut edge.
  EXPECT_LT(out[0], 20);
  EXPECT_GT(out[1], 195);
  EXPECT_NEAR(out[3], out[4], 1);
  EXPECT_NEAR(out[4], out[5], 1);
  EXPECT_EQ(image.u8()[0], 40);  // the input is only read
}

TEST(ConvertIccToSrgb, CopiesEveryLayoutTo8BitsAndKeepsAlpha) {
  const Bytes wide = make_rgb_profile(std::nullopt);
  RasterImage grey = picture(PixelLayout::L8, 1, 1);
  grey.u8() = {90};
  RasterImage grey_alpha = picture(PixelLayout::La16, 1, 1);
  grey_alpha.data<std::uint16_t>() = {0x8080, 0x0180};  // alpha 384 → (384 + 128) / 257 = 1
  RasterImage deep = picture(PixelLayout::Rgba16, 1, 1);
  deep.data<std::uint16_t>() = {65535, 0, 0, 51400};   // alpha → 200
  RasterImage floats = picture(PixelLayout::Rgba32F, 1, 1);
  floats.data<float>() = {0.5f, 0.5f, 0.5f, 0.25f};  // alpha → 64
  struct Case { const char* name; const RasterImage* image; PixelLayout layout; int alpha; };
  const Case cases[] = {
      {"L8", &grey, PixelLayout::Rgb8, -1},
      {"La16", &grey_alpha, PixelLayout::Rgba8, 1},
      {"Rgba16", &deep, PixelLayout::Rgba8, 200},
      {"Rgba32F", &floats, PixelLayout::Rgba8, 64},
  };
  for (const auto& c : cases) {
    const auto converted = convert_icc_to_srgb(*c.image, wide);
    ASSERT_TRUE(converted.has_value()) << c.name;
    EXPECT_EQ(converted->layout, c.layout) << c.name;
    if (c.alpha >= 0) {
      EXPECT_EQ(converted->u8()[3], c.alpha) << c.name;
    }
  }
  const auto from_grey = convert_icc_to_srgb(grey, wide);
  EXPECT_NEAR(from_grey->u8()[0], from_grey->u8()[1], 1);
  EXPECT_NEAR(from_grey->u8()[1], from_grey->u8()[2], 1);
}

TEST(ConvertIccToSrgb, InPlaceGivesTheSamePixelsAsTheCopy) {
  const Bytes wide = make_rgb_profile("Wide");
  for (const PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    RasterImage image = picture(layout, 16, 16);
    for (std::size_t i = 0; i < image.u8().size(); ++i) image.u8()[i] = static_cast<std::uint8_t>(i * 7);
    const auto copy = convert_icc_to_srgb(image, wide);
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(convert_icc_to_srgb_in_place(image, wide));
    EXPECT_EQ(image.u8(), copy->u8());
    EXPECT_FALSE(convert_icc_to_srgb_in_place(image, make_rgb_profile("sRGB")));
  }
  RasterImage grey = picture(PixelLayout::L8, 2, 2);
  EXPECT_FALSE(convert_icc_to_srgb_in_place(grey, wide));
}

TEST(Ycck, BecomesInvertedCmykWithKeyUnchanged) {
  struct Case { std::vector<std::uint8_t> ycck, cmyk; };
  const Case cases[] = {
      {{255, 128, 128, 77}, {0, 0, 0, 77}},
      {{0, 128, 128, 9}, {255, 255, 255, 9}},
      {{128, 255, 128, 0}, {127, 171, 0, 0}},   // B = 128 + 1.772 × 127 clamps at 255
      {{104, 214, 54, 200}, {255, 128, 0, 200}},
  };
  for (auto c : cases) {
    ycck_to_inverted_cmyk(c.ycck);
    EXPECT_EQ(c.ycck, c.cmyk);
  }
}

TEST(DecodeCmykJpeg, RawSamplesGoThroughTheProfile) {
  const Bytes profile = make_cmyk_profile();
  for (const JpegColor colour : {JpegColor::Cmyk, JpegColor::Ycck}) {
    JpegShape shape{.width = 16, .height = 8, .color = colour, .samples = cmyk_samples(16, 8, {255, 0, 255, 255})};
    const auto converted = decode_cmyk_jpeg(make_jpeg(shape), profile);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(converted->layout, PixelLayout::Rgb8);
    EXPECT_EQ(converted->width, 16u);
    EXPECT_EQ(converted->height, 8u);
    expect_near(converted->u8(), {255, 0, 255}, 12);
  }
}

TEST(DecodeCmykJpeg, AnswersNothingWhereItCannotConvert) {
  const Bytes profile = make_cmyk_profile();
  JpegShape cmyk{.width = 8, .height = 8, .color = JpegColor::Cmyk, .samples = cmyk_samples(8, 8, {0, 0, 0, 255})};
  const Bytes file = make_jpeg(cmyk);
  EXPECT_FALSE(decode_cmyk_jpeg(file, Bytes{1, 2, 3}).has_value());
  EXPECT_FALSE(decode_cmyk_jpeg(file, {}).has_value());
  EXPECT_FALSE(decode_cmyk_jpeg(file, make_rgb_profile("Wide")).has_value());
  EXPECT_FALSE(decode_cmyk_jpeg(make_jpeg(JpegShape{}), profile).has_value());  // YCbCr pixels
  EXPECT_FALSE(decode_cmyk_jpeg(Bytes(file.begin(), file.begin() + 100), profile).has_value());
  // Ordinary decoder limits: 16384 pixels a side.
  JpegShape wide_ok{.width = 16384, .height = 1, .color = JpegColor::Cmyk, .samples = cmyk_samples(16384, 1, {0, 0, 0, 255})};
  JpegShape too_wide{.width = 16385, .height = 1, .color = JpegColor::Cmyk, .samples = cmyk_samples(16385, 1, {0, 0, 0, 255})};
  EXPECT_TRUE(decode_cmyk_jpeg(make_jpeg(wide_ok), profile).has_value());
  EXPECT_FALSE(decode_cmyk_jpeg(make_jpeg(too_wide), profile).has_value());
}

TEST(LoadImageColour, ConvertsWhereAProfileAsksAndOnlyThere) {
  PngShape transparent{.color_type = 6, .bit_depth = 16, .samples = std::vector<std::uint16_t>(4 * 3 * 4, 30000)};
  transparent.icc = make_rgb_profile("Wide");
  PngShape deep{.color_type = 2, .bit_depth = 16};
  deep.icc = make_rgb_profile("Wide");
  PngShape cmyk_png{};
  cmyk_png.icc = make_cmyk_profile();
  JpegShape wide{}, srgb{}, grey{.color = JpegColor::Grey}, cmyk{.color = JpegColor::Cmyk}, cmyk_junk{.color = JpegColor::Cmyk},
      ycbcr_cmyk_profile{};
  wide.icc = make_rgb_profile("Wide");
  srgb.icc = make_rgb_profile("sRGB IEC61966-2.1");
  grey.icc = make_grey_profile();
  cmyk.icc = make_cmyk_profile();
  cmyk_junk.icc = Bytes{'j', 'u', 'n', 'k'};
  ycbcr_cmyk_profile.icc = make_cmyk_profile();
  struct Case { const char* name; const char* file; Bytes bytes; bool converted; PixelLayout layout; };
  const Case cases[] = {
      {"wide JPEG", "a.jpg", make_jpeg(wide), true, PixelLayout::Rgb8},
      {"sRGB JPEG", "b.jpg", make_jpeg(srgb), false, PixelLayout::Rgb8},
      {"grey JPEG, grey profile", "c.jpg", make_jpeg(grey), false, PixelLayout::L8},
      {"CMYK JPEG, CMYK profile", "d.jpg", make_jpeg(cmyk), true, PixelLayout::Rgb8},
      {"CMYK JPEG, unparsable profile", "e.jpg", make_jpeg(cmyk_junk), false, PixelLayout::Rgb8},
      {"YCbCr JPEG, CMYK profile", "f.jpg", make_jpeg(ycbcr_cmyk_profile), false, PixelLayout::Rgb8},
      {"16-bit PNG, wide profile", "g.png", make_png(deep), true, PixelLayout::Rgb8},
      {"transparent 16-bit PNG, wide profile", "h.png", make_png(transparent), true, PixelLayout::Rgba8},
      {"PNG, CMYK profile", "i.png", make_png(cmyk_png), false, PixelLayout::Rgb8},
  };
  for (const auto& c : cases) {
    auto decoded = load_bytes(c.file, c.bytes);
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message;
    EXPECT_EQ(decoded->colorConverted, c.converted) << c.name;
    EXPECT_EQ(decoded->image.layout, c.layout) << c.name;
  }
  auto alpha = load_bytes("h.png", make_png(transparent));
  EXPECT_EQ(alpha->image.u8()[3], (30000 + 128) / 257);  // alpha reduced to 8 bits, not transformed
}

TEST(LoadImageColour, RealCmykAndProfileFiles) {
  const std::filesystem::path& pixbuf = fennow::test_data::kPixbufTests;
  if (!std::filesystem::exists(pixbuf / "icc-profile.png")) GTEST_SKIP() << "gdk-pixbuf-tests is not installed";
  for (const auto* name : {"icc-profile.png", "icc-profile.jpeg"}) {
    auto decoded = load_image(pixbuf / name);
    ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error().message;
    EXPECT_EQ(decoded->image.width, 48u) << name;
  }
  // An Adobe CMYK file without a profile: the naive rendering, the same that libjpeg-turbo's djpeg prints
  // for its first pixels.
  auto cmyk = load_image(fennow::test_data::kGoImage / "testdata/video-001.cmyk.jpeg");
  if (cmyk.ok()) {
    EXPECT_EQ(cmyk->image.layout, PixelLayout::Rgb8);
    EXPECT_FALSE(cmyk->colorConverted);
    expect_near(cmyk->image.u8(), {51, 1, 0, 52, 1, 0, 53, 1, 0}, 1);
  }
}
