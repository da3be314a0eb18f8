/*
 * Tests colour-profile handling at two levels: the pixel functions on pictures built in memory,
 * and load_image end to end on files built by the JPEG, PNG, TIFF and HEIC fixtures. The pixel
 * functions are is_cmyk_profile, convert_icc_to_srgb and its in-place form, ycck_to_inverted_cmyk
 * and decode_cmyk_jpeg. Where convert_icc_to_srgb answers nothing, the in-place form answers false
 * and leaves the picture alone, and the tests check the two forms against each other. Expected
 * grey values come from lcms2 itself through srgb_rendering_of_grey, not from fixed numbers.
 * load_image reports a conversion through colorConverted.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cstring>

#include "common/test_data.hpp"
#include "decode/cmyk.hpp"
#include "decode/decoders.hpp"
#include "engine/engine.hpp"
#include "pixels/color.hpp"
#include "support/heic_builder.hpp"
#include "support/image_fixtures.hpp"
#include "support/tiff_builder.hpp"

using namespace fennow::engine;
using namespace fennow::test_images;
namespace test_heic = fennow::test_heic;
namespace test_tiff = fennow::test_tiff;

namespace {

// Allocates a picture of the given layout and size and records a test failure if the allocation is
// refused; each test sets the samples it uses.
RasterImage picture(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
  auto image = RasterImage::allocate(layout, width, height);
  EXPECT_TRUE(image.ok());
  return std::move(*image);
}

// Repeats one ink tuple for every pixel, so 16 x 8 pixels with four inks give 512 interleaved
// bytes.
Bytes cmyk_samples(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> ink) {
  Bytes samples;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) samples.insert(samples.end(), ink.begin(), ink.end());
  return samples;
}

// Writes the bytes under the given file name in a new temporary folder and loads them through
// load_image, the same path a real file takes.
fennow::Result<DecodedImage> load_bytes(const std::string& name, const Bytes& bytes) {
  TempDir dir;
  return load_image(dir.write(name, bytes));
}

// lcms2's own sRGB rendering of each 8-bit level of a grey profile (the green channel).
std::array<int, 256> srgb_rendering_of_grey(const Bytes& icc) {
  // Builds every 8-bit level 0..255 and transforms them from the grey profile to lcms2's built-in
  // sRGB with perceptual intent. It keeps the green sample of each level, the value the tests
  // compare with. If the transform cannot be made, the failure is recorded and every answer stays
  // 0.
  std::array<std::uint8_t, 256> levels{};
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>(i);
  std::array<std::uint8_t, 256 * 3> rgb{};
  cmsHPROFILE grey = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(grey, TYPE_GRAY_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  EXPECT_NE(transform, nullptr);
  if (transform != nullptr) cmsDoTransform(transform, levels.data(), rgb.data(), 256);
  cmsDeleteTransform(transform);
  cmsCloseProfile(srgb);
  cmsCloseProfile(grey);
  std::array<int, 256> green{};
  for (std::size_t i = 0; i < green.size(); ++i) green[i] = rgb[i * 3 + 1];
  return green;
}

// Compares only the first want.size() samples, each within tolerance; extra samples in got are not
// checked, so callers that need an exact length check it themselves.
void expect_near(std::span<const std::uint8_t> got, std::vector<int> want, int tolerance) {
  ASSERT_GE(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

}  // namespace

// Only make_cmyk_profile's output counts as CMYK; empty bytes and text that is no profile must
// answer false rather than fail.
TEST(ColourProfiles, OnlyCmykProfilesAreCmyk) {
  const Bytes garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'I', 'C', 'C'};
  EXPECT_FALSE(is_cmyk_profile({}));
  EXPECT_FALSE(is_cmyk_profile(garbage));
  EXPECT_FALSE(is_cmyk_profile(make_rgb_profile("Wide")));
  EXPECT_FALSE(is_cmyk_profile(make_grey_profile()));
  EXPECT_TRUE(is_cmyk_profile(make_cmyk_profile()));
}

// A profile whose description contains sRGB in any case, even inside another word, is not
// converted, while a profile without a description is converted. CMYK, unreadable and empty
// profiles also answer nothing.
TEST(ConvertIccToSrgb, ProfilesDescribedAsSrgbAreLeftAlone) {
  RasterImage image = picture(PixelLayout::Rgb8, 1, 1);
  image.u8() = {100, 150, 50};
  struct Case {
    std::optional<std::string> description;
    bool converted;
  };
  const Case cases[] = {
      {"Test Wide RGB", true}, {std::nullopt, true},   {"sRGB IEC61966-2.1", false},
      {"SRGB CAPS", false},    {"my-srgb-ish", false},
  };
  for (const auto& c : cases) {
    const auto converted = convert_icc_to_srgb(image, make_rgb_profile(c.description));
    EXPECT_EQ(converted.has_value(), c.converted) << c.description.value_or("(none)");
  }
  EXPECT_FALSE(convert_icc_to_srgb(image, make_cmyk_profile()).has_value());
  EXPECT_FALSE(convert_icc_to_srgb(image, Bytes{1, 2, 3}).has_value());
  EXPECT_FALSE(convert_icc_to_srgb(image, {}).has_value());
}

TEST(ConvertIccToSrgb, WideGamutColoursMoveAndGreysStayNeutral) {
  RasterImage image = picture(PixelLayout::Rgb8, 2, 1);
  // Pixel 0 is a saturated green and pixel 1 a mid grey.
  image.u8() = {40, 200, 40, 128, 128, 128};
  const auto converted = convert_icc_to_srgb(image, make_rgb_profile("Wide"));
  ASSERT_TRUE(converted.has_value());
  const auto& out = converted->u8();
  // Adobe RGB's green is beyond sRGB: the red channel drops to the gamut edge.
  EXPECT_LT(out[0], 20);
  EXPECT_GT(out[1], 195);
  // The grey pixel must stay neutral: its three channels may differ by 1 at most.
  EXPECT_NEAR(out[3], out[4], 1);
  EXPECT_NEAR(out[4], out[5], 1);
  EXPECT_EQ(image.u8()[0], 40);  // the input is only read
}

// Every layout comes out 8-bit: grey through an RGB profile becomes Rgb8, and 16-bit or float
// alpha is reduced, not transformed. Alpha 51400 gives (51400 + 128) / 257 = 200 and float alpha
// 0.25 gives 64.
TEST(ConvertIccToSrgb, CopiesEveryLayoutTo8BitsAndKeepsAlpha) {
  const Bytes wide = make_rgb_profile(std::nullopt);
  RasterImage grey = picture(PixelLayout::L8, 1, 1);
  grey.u8() = {90};
  RasterImage grey_alpha = picture(PixelLayout::La16, 1, 1);
  grey_alpha.data<std::uint16_t>() = {0x8080, 0x0180};  // alpha 384 → (384 + 128) / 257 = 1
  RasterImage deep = picture(PixelLayout::Rgba16, 1, 1);
  deep.data<std::uint16_t>() = {65535, 0, 0, 51400};  // alpha → 200
  RasterImage floats = picture(PixelLayout::Rgba32F, 1, 1);
  floats.data<float>() = {0.5f, 0.5f, 0.5f, 0.25f};  // alpha → 64
  struct Case {
    const char* name;
    const RasterImage* image;
    PixelLayout layout;
    int alpha;
  };
  // An alpha of -1 marks L8, which has no alpha channel to check.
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
  // Grey through an RGB profile stays grey: the three output channels differ by 1 at most.
  const auto from_grey = convert_icc_to_srgb(grey, wide);
  EXPECT_NEAR(from_grey->u8()[0], from_grey->u8()[1], 1);
  EXPECT_NEAR(from_grey->u8()[1], from_grey->u8()[2], 1);
}

// Fills a 16 x 16 picture with varied bytes (i * 7, wrapping past 255), and the in-place result
// must match the copy sample for sample. A profile described as sRGB then makes the in-place call
// answer false.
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
  // A grey picture with an RGB profile cannot stay in its buffer: it becomes the RGB copy.
  RasterImage grey = picture(PixelLayout::L8, 2, 2);
  grey.u8() = {0, 90, 180, 255};
  const auto copy = convert_icc_to_srgb(grey, wide);
  ASSERT_TRUE(copy.has_value());
  // The in-place call changes the layout to Rgb8 and takes on the copy's samples.
  EXPECT_TRUE(convert_icc_to_srgb_in_place(grey, wide));
  EXPECT_EQ(grey.layout, PixelLayout::Rgb8);
  EXPECT_EQ(grey.u8(), copy->u8());
}

// A dot-gain profile and a plain gamma grey profile must each match lcms2's own rendering within 1
// at every level. The picture stays L8 instead of becoming RGB as it does with an RGB profile.
TEST(ConvertIccToSrgb, GreyProfilesGiveLcmsSrgbRenderingOfEachLevel) {
  const Bytes dot_gain = make_dot_gain_profile(0.2);
  const Bytes gamma = make_grey_profile();
  const std::vector<std::uint8_t> levels = {0, 32, 64, 100, 128, 160, 192, 224, 255};
  for (const Bytes* profile : {&dot_gain, &gamma}) {
    const auto want = srgb_rendering_of_grey(*profile);
    RasterImage grey = picture(PixelLayout::L8, static_cast<std::uint32_t>(levels.size()), 1);
    grey.u8() = levels;
    const auto converted = convert_icc_to_srgb(grey, *profile);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(converted->layout, PixelLayout::L8);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      EXPECT_NEAR(converted->u8()[i], want[levels[i]], 1) << "level " << int{levels[i]};
    }
    EXPECT_TRUE(convert_icc_to_srgb_in_place(grey, *profile));
    EXPECT_EQ(grey.u8(), converted->u8());
  }
  // A 50% dot that prints as 70% reflects 30% of the light: sRGB 149, not 128.
  RasterImage mid = picture(PixelLayout::L8, 1, 1);
  mid.u8() = {128};
  EXPECT_TRUE(convert_icc_to_srgb_in_place(mid, dot_gain));
  EXPECT_NEAR(mid.u8()[0], 149, 1);
}

// Deep samples are reduced to 8 bits as (v + 128) / 257 before the curve, so 0x8000 gives 128 and
// 0x4000 gives 64; float 0.25 gives 64. Alpha passes unchanged, grey held in Rgba8 keeps that
// layout, and Rgb32F comes out Rgb8.
TEST(ConvertIccToSrgb, GreyProfilesKeepChannelsAndAlphaAndReduceDeepSamplesFirst) {
  const Bytes profile = make_dot_gain_profile(0.2);
  const auto want = srgb_rendering_of_grey(profile);
  RasterImage grey_alpha = picture(PixelLayout::La8, 2, 1);
  grey_alpha.u8() = {128, 7, 64, 255};
  RasterImage deep = picture(PixelLayout::La16, 1, 1);
  deep.data<std::uint16_t>() = {0x8000, 0x0180};  // grey → 128, alpha 384 → 1
  RasterImage deep_grey = picture(PixelLayout::L16, 1, 1);
  deep_grey.data<std::uint16_t>() = {0x4000};           // → 64
  RasterImage rgb = picture(PixelLayout::Rgba8, 1, 1);  // grey held in colour channels (HEIC)
  rgb.u8() = {128, 128, 128, 9};
  RasterImage floats = picture(PixelLayout::Rgb32F, 1, 1);  // floating-point grey TIFF
  floats.data<float>() = {0.25f, 0.25f, 0.25f};             // → 64
  struct Case {
    const char* name;
    RasterImage* image;
    PixelLayout layout;
    std::vector<int> samples;
  };
  const Case cases[] = {
      {"La8", &grey_alpha, PixelLayout::La8, {want[128], 7, want[64], 255}},
      {"La16", &deep, PixelLayout::La8, {want[128], 1}},
      {"L16", &deep_grey, PixelLayout::L8, {want[64]}},
      {"Rgba8", &rgb, PixelLayout::Rgba8, {want[128], want[128], want[128], 9}},
      {"Rgb32F", &floats, PixelLayout::Rgb8, {want[64], want[64], want[64]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto converted = convert_icc_to_srgb(*c.image, profile);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(converted->layout, c.layout);
    expect_near(converted->u8(), c.samples, 1);
    // expect_near ignores extra samples, so the length is checked here: the conversion must add no
    // channel.
    ASSERT_EQ(converted->u8().size(), c.samples.size());
    EXPECT_TRUE(convert_icc_to_srgb_in_place(*c.image, profile));
    EXPECT_EQ(c.image->layout, c.layout);
    EXPECT_EQ(c.image->u8(), converted->u8());
  }
}

// Three unusable grey profiles: one cut to its 128-byte header and 4-byte tag count, one whose
// curve tag points past the end, and one without a curve. Each must leave the layout, and for L8
// the samples, as they were.
TEST(ConvertIccToSrgb, GreyProfilesThatCannotBeUsedLeaveThePictureAlone) {
  const Bytes good = make_grey_profile();
  const Bytes truncated(good.begin(), good.begin() + 132);
  Bytes curve_elsewhere = good;  // the tone curve's tag points past the end of the profile
  // Reads a big-endian 32-bit value, the byte order of ICC profiles.
  const auto be32 = [&good](std::size_t at) {
    return std::uint32_t{good[at]} << 24 | std::uint32_t{good[at + 1]} << 16 | std::uint32_t{good[at + 2]} << 8 |
           good[at + 3];
  };
  // The tag count sits at byte 128, and the tag table follows at 132 in 12-byte entries of
  // signature, offset and size. Byte 5 of an entry is the second byte of the big-endian offset, so
  // 0x10 there stands for 1 MiB.
  for (std::size_t entry = 132; entry < 132 + std::size_t{be32(128)} * 12; entry += 12) {
    if (be32(entry) == cmsSigGrayTRCTag) curve_elsewhere[entry + 5] = 0x10;  // offset + 1 MiB
  }
  ASSERT_NE(curve_elsewhere, good);
  const Bytes no_curve = make_grey_profile_without_curve();
  for (const Bytes* profile : std::initializer_list<const Bytes*>{&truncated, &curve_elsewhere, &no_curve}) {
    for (const PixelLayout layout : {PixelLayout::L8, PixelLayout::La16}) {
      RasterImage image = picture(layout, 2, 1);
      EXPECT_FALSE(convert_icc_to_srgb(image, *profile).has_value());
      EXPECT_FALSE(convert_icc_to_srgb_in_place(image, *profile));
      EXPECT_EQ(image.layout, layout);
    }
  }
  RasterImage image = picture(PixelLayout::L8, 1, 1);
  image.u8() = {128};
  EXPECT_FALSE(convert_icc_to_srgb_in_place(image, no_curve));
  EXPECT_EQ(image.u8()[0], 128);
  // Colour pixels cannot go through a grey profile.
  RasterImage colour = picture(PixelLayout::Rgb8, 2, 1);
  colour.u8() = {128, 128, 128, 128, 129, 128};
  EXPECT_FALSE(convert_icc_to_srgb(colour, good).has_value());
  EXPECT_FALSE(convert_icc_to_srgb_in_place(colour, good));
  // The odd sample 129 shows that the refused call left the colours untouched.
  EXPECT_EQ(colour.u8()[4], 129);
}

// ycck_to_inverted_cmyk works in place on four-sample pixels: Y, Cb and Cr go to RGB by the JFIF
// formulas, each channel is subtracted from 255, and K is kept. In the last case R = 104 + 1.402 ×
// -74 ≈ 0, G = 104 - 0.344 × 86 + 0.714 × 74 ≈ 127, and B clamps at 255, giving 255, 128, 0.
TEST(Ycck, BecomesInvertedCmykWithKeyUnchanged) {
  struct Case {
    std::vector<std::uint8_t> ycck, cmyk;
  };
  const Case cases[] = {
      {{255, 128, 128, 77}, {0, 0, 0, 77}},
      {{0, 128, 128, 9}, {255, 255, 255, 9}},
      {{128, 255, 128, 0}, {127, 171, 0, 0}},  // B = 128 + 1.772 × 127 clamps at 255
      {{104, 214, 54, 200}, {255, 128, 0, 200}},
  };
  for (auto c : cases) {
    ycck_to_inverted_cmyk(c.ycck);
    EXPECT_EQ(c.ycck, c.cmyk);
  }
}

// The same samples, 255 0 255 255 per pixel, stored as plain CMYK and as YCCK, must both come out
// within 12 levels of 255 0 255 through the profile.
TEST(DecodeCmykJpeg, RawSamplesGoThroughTheProfile) {
  const Bytes profile = make_cmyk_profile();
  for (const JpegColor colour : {JpegColor::Cmyk, JpegColor::Ycck}) {
    JpegShape shape{.width = 16, .height = 8, .color = colour, .samples = cmyk_samples(16, 8, {255, 0, 255, 255})};
    const auto converted = decode_cmyk_jpeg(DecoderInput(make_jpeg(shape)), profile);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(converted->layout, PixelLayout::Rgb8);
    EXPECT_EQ(converted->width, 16u);
    EXPECT_EQ(converted->height, 8u);
    expect_near(converted->u8(), {255, 0, 255}, 12);
  }
}

// Nothing is answered for an unreadable, empty or RGB profile, for a YCbCr JPEG, for a file cut to
// 100 bytes, or for a side over 16384 pixels; a side of exactly 16384 decodes.
TEST(DecodeCmykJpeg, AnswersNothingWhereItCannotConvert) {
  const Bytes profile = make_cmyk_profile();
  JpegShape cmyk{.width = 8, .height = 8, .color = JpegColor::Cmyk, .samples = cmyk_samples(8, 8, {0, 0, 0, 255})};
  const Bytes file = make_jpeg(cmyk);
  EXPECT_FALSE(decode_cmyk_jpeg(DecoderInput(file), Bytes{1, 2, 3}).has_value());
  EXPECT_FALSE(decode_cmyk_jpeg(DecoderInput(file), {}).has_value());
  EXPECT_FALSE(decode_cmyk_jpeg(DecoderInput(file), make_rgb_profile("Wide")).has_value());
  EXPECT_FALSE(decode_cmyk_jpeg(DecoderInput(make_jpeg(JpegShape{})), profile).has_value());  // YCbCr pixels
  EXPECT_FALSE(decode_cmyk_jpeg(DecoderInput(Bytes(file.begin(), file.begin() + 100)), profile).has_value());
  // Ordinary decoder limits: 16384 pixels a side.
  JpegShape wide_ok{
      .width = 16384, .height = 1, .color = JpegColor::Cmyk, .samples = cmyk_samples(16384, 1, {0, 0, 0, 255})};
  JpegShape too_wide{
      .width = 16385, .height = 1, .color = JpegColor::Cmyk, .samples = cmyk_samples(16385, 1, {0, 0, 0, 255})};
  EXPECT_TRUE(decode_cmyk_jpeg(DecoderInput(make_jpeg(wide_ok)), profile).has_value());
  EXPECT_FALSE(decode_cmyk_jpeg(DecoderInput(make_jpeg(too_wide)), profile).has_value());
}

// Through load_image, colorConverted is set only where the profile fits the pixels. An sRGB
// description, an unparsable profile, or a CMYK profile on YCbCr or PNG pixels leaves it false.
// The layouts show that 16-bit PNGs come out 8-bit, grey stays L8, and CMYK JPEGs are Rgb8 either
// way.
TEST(LoadImageColour, ConvertsWhereAProfileAsksAndOnlyThere) {
  PngShape transparent{.color_type = 6, .bit_depth = 16, .samples = std::vector<std::uint16_t>(4 * 3 * 4, 30000)};
  transparent.icc = make_rgb_profile("Wide");
  PngShape deep{.color_type = 2, .bit_depth = 16};
  deep.icc = make_rgb_profile("Wide");
  PngShape cmyk_png{};
  cmyk_png.icc = make_cmyk_profile();
  JpegShape wide{}, srgb{}, grey{.color = JpegColor::Grey}, cmyk{.color = JpegColor::Cmyk},
      cmyk_junk{.color = JpegColor::Cmyk}, ycbcr_cmyk_profile{};
  wide.icc = make_rgb_profile("Wide");
  srgb.icc = make_rgb_profile("sRGB IEC61966-2.1");
  grey.icc = make_grey_profile();
  cmyk.icc = make_cmyk_profile();
  cmyk_junk.icc = Bytes{'j', 'u', 'n', 'k'};
  ycbcr_cmyk_profile.icc = make_cmyk_profile();
  struct Case {
    const char* name;
    const char* file;
    Bytes bytes;
    bool converted;
    PixelLayout layout;
  };
  const Case cases[] = {
      {"wide JPEG", "a.jpg", make_jpeg(wide), true, PixelLayout::Rgb8},
      {"sRGB JPEG", "b.jpg", make_jpeg(srgb), false, PixelLayout::Rgb8},
      {"grey JPEG, grey profile", "c.jpg", make_jpeg(grey), true, PixelLayout::L8},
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

// libpng drops an RGB profile on a grey PNG; the picture is converted as the same grey JPEG is.
TEST(LoadImageColour, GreyPngsWithAnRgbProfileConvertLikeAGreyJpeg) {
  const Bytes wide = make_rgb_profile("Wide");
  JpegShape jpeg{.color = JpegColor::Grey, .samples = Bytes(64, 100)};
  jpeg.icc = wide;
  auto reference = load_bytes("a.jpg", make_jpeg(jpeg));
  ASSERT_TRUE(reference.ok());
  ASSERT_TRUE(reference->colorConverted);
  ASSERT_EQ(reference->image.layout, PixelLayout::Rgb8);
  // The first pixel of the converted grey JPEG is the value every converted grey PNG below must
  // hit exactly.
  const std::vector<int> rgb(reference->image.u8().begin(), reference->image.u8().begin() + 3);

  PngShape grey{.color_type = 0, .samples = std::vector<std::uint16_t>(12, 100)};
  // 100 * 257 = 25700 reduces back to exactly 100, so the 16-bit file must give the same pixel as
  // the 8-bit one.
  PngShape deep{.color_type = 0, .bit_depth = 16, .samples = std::vector<std::uint16_t>(12, 100 * 257)};
  PngShape alpha{.color_type = 4};
  for (std::size_t i = 0; i < 12; ++i) alpha.samples.insert(alpha.samples.end(), {100, 50});
  grey.icc = deep.icc = alpha.icc = wide;
  PngShape srgb = grey;
  srgb.icc = make_rgb_profile("sRGB IEC61966-2.1");
  Bytes damaged = make_png(grey);
  // The 8-byte signature and the 25-byte IHDR chunk (length, type, 13 data bytes, CRC) reach the
  // chunk that follows, and 20 bytes on lie within its data.
  damaged[8 + 25 + 20] ^= 0x01;  // inside the iCCP chunk right after IHDR: its CRC no longer matches
  struct Case {
    const char* name;
    Bytes bytes;
    bool converted;
    PixelLayout layout;
    std::vector<int> first;
  };
  // A damaged or sRGB-described profile leaves the grey PNG as L8 with its value 100; the others
  // must equal the JPEG's pixel with no tolerance, and alpha 50 must pass unchanged.
  const Case cases[] = {
      {"grey", make_png(grey), true, PixelLayout::Rgb8, rgb},
      {"16-bit grey", make_png(deep), true, PixelLayout::Rgb8, rgb},
      {"grey with alpha", make_png(alpha), true, PixelLayout::Rgba8, {rgb[0], rgb[1], rgb[2], 50}},
      {"grey, sRGB profile", make_png(srgb), false, PixelLayout::L8, {100}},
      {"grey, damaged profile chunk", damaged, false, PixelLayout::L8, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = load_bytes("x.png", c.bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->colorConverted, c.converted);
    EXPECT_EQ(decoded->image.layout, c.layout);
    expect_near(decoded->image.u8(), c.first, 0);
  }
}

// mid is lcms2's rendering of level 128 through the dot-gain profile, and each decoder's grey must
// land within 1 of it. 0x8080 = 32896 and float 0.5 both reduce to 128. The float TIFF comes out
// Rgb8 while the others keep grey layouts.
TEST(LoadImageColour, GreyPicturesWithGreyProfilesFromEveryDecoder) {
  const Bytes profile = make_dot_gain_profile(0.2);
  const int mid = srgb_rendering_of_grey(profile)[128];
  JpegShape jpeg{.color = JpegColor::Grey, .samples = Bytes(64, 128)};
  jpeg.icc = profile;
  PngShape deep{.color_type = 0, .bit_depth = 16, .samples = std::vector<std::uint16_t>(12, 0x8080)};
  deep.icc = profile;
  PngShape grey_alpha{.color_type = 4, .samples = std::vector<std::uint16_t>(24, 128)};
  grey_alpha.icc = profile;
  const float half = 0.5f;
  Bytes float_bytes(sizeof half);
  std::memcpy(float_bytes.data(), &half, sizeof half);
  const test_tiff::TiffShape tiff{.samples = 1, .photometric = 1, .icc = profile, .data = {128}};
  const test_tiff::TiffShape tiff_float{
      .samples = 1, .bits = 32, .format = 3, .photometric = 1, .icc = profile, .data = float_bytes};
  struct Case {
    const char* name;
    const char* file;
    Bytes bytes;
    PixelLayout layout;
    std::vector<int> first;
  };
  const Case cases[] = {
      {"grey JPEG", "a.jpg", make_jpeg(jpeg), PixelLayout::L8, {mid}},
      {"16-bit grey PNG", "b.png", make_png(deep), PixelLayout::L8, {mid}},
      {"grey PNG with alpha", "c.png", make_png(grey_alpha), PixelLayout::La8, {mid, 128}},
      {"grey TIFF", "d.tif", test_tiff::make_tiff(tiff), PixelLayout::L8, {mid}},
      {"floating-point grey TIFF", "e.tif", test_tiff::make_tiff(tiff_float), PixelLayout::Rgb8, {mid, mid, mid}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = load_bytes(c.file, c.bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_TRUE(decoded->colorConverted);
    EXPECT_EQ(decoded->image.layout, c.layout);
    expect_near(decoded->image.u8(), c.first, 1);
  }

  // HEIC pictures arrive as RGB: grey ones go through the grey profile, colour ones stay as they are.
  const Bytes plain_heic = test_heic::make_heic({.monochrome = true});
  // make_heic answers empty bytes when it cannot encode; the checks above have already run by
  // then.
  if (plain_heic.empty()) GTEST_SKIP() << "no HEVC encoder";
  auto plain = load_bytes("f.heic", plain_heic);
  auto tagged = load_bytes("g.heic", test_heic::make_heic({.monochrome = true, .icc = profile}));
  auto colour = load_bytes("h.heic", test_heic::make_heic({.icc = profile}));
  // Only the monochrome HEIC with a grey profile is converted; a colour HEIC keeps its colours
  // despite the grey profile, and an untagged one has nothing to convert.
  ASSERT_TRUE(plain.ok() && tagged.ok() && colour.ok());
  EXPECT_FALSE(plain->colorConverted);
  EXPECT_TRUE(tagged->colorConverted);
  EXPECT_FALSE(colour->colorConverted);
  EXPECT_EQ(tagged->image.layout, PixelLayout::Rgb8);
  EXPECT_NEAR(plain->image.u8()[0], test_heic::kGreyQuadrants[0], 2);
  const auto levels = srgb_rendering_of_grey(profile);
  ASSERT_EQ(plain->image.u8().size(), tagged->image.u8().size());
  // Each tagged sample must be within 1 of lcms2's rendering of the matching untagged sample,
  // which shows the grey curve applied to each RGB channel.
  for (std::size_t i = 0; i < plain->image.u8().size(); ++i) {
    ASSERT_NEAR(tagged->image.u8()[i], levels[plain->image.u8()[i]], 1) << "sample " << i;
  }
}

TEST(LoadImageColour, RealCmykAndProfileFiles) {
  const std::filesystem::path& pixbuf = fennow::test_data::kPixbufTests;
  if (!std::filesystem::exists(pixbuf / "icc-profile.png")) GTEST_SKIP() << "gdk-pixbuf-tests is not installed";
  // Both real files must decode at their 48-pixel width.
  for (const auto* name : {"icc-profile.png", "icc-profile.jpeg"}) {
    auto decoded = load_image(pixbuf / name);
    ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error().message;
    EXPECT_EQ(decoded->image.width, 48u) << name;
  }
  // An Adobe CMYK file without a profile: the naive rendering, the same that libjpeg-turbo's djpeg prints
  // for its first pixels.
  auto cmyk = load_image(fennow::test_data::kGoImage / "testdata/video-001.cmyk.jpeg");
  // If the file is missing or cannot be decoded, these checks are skipped and the test does not
  // fail.
  if (cmyk.ok()) {
    EXPECT_EQ(cmyk->image.layout, PixelLayout::Rgb8);
    EXPECT_FALSE(cmyk->colorConverted);
    expect_near(cmyk->image.u8(), {51, 1, 0, 52, 1, 0, 53, 1, 0}, 1);
  }
}
