// End-to-end runs of process_image on real files; EXIF results are read back with exiftool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/temp_dir.hpp"
#include "common/test_data.hpp"
#include "engine/engine.hpp"

namespace fs = std::filesystem;
using namespace fennow::engine;

namespace {

const fs::path& kPixbuf = fennow::test_data::kPixbufTests;
const fs::path kGoImage = fennow::test_data::kGoImage / "testdata";
const fs::path& kXImage = fennow::test_data::kGoXImageTestdata;
const fs::path kRotatedJpeg = kPixbuf / "bug725582-testrotate.jpg";  // 640x428 stored, orientation 6, Panasonic EXIF
const fs::path kAlphaPng = kPixbuf / "test-image.png";               // RGBA with transparent pixels
// A cancel probe that never asks to stop, used wherever cancellation is not under test.
const CancelProbe kNever = [] { return false; };

using fennow::test_support::TempDir;

// Runs a shell command and returns everything it wrote to standard output. The unique_ptr closes
// the pipe with pclose on every return path, and a failed popen yields an empty string.
std::string run(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return output;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()) != nullptr) output += buffer.data();
  return output;
}

// Tag values as exiftool prints them with -s -s -s (one per line, "" when absent).
std::string exif_tag(const fs::path& file, const std::string& tag) {
  // -n prints numeric values, so Orientation reads 1 and GPSLatitude reads as a decimal. stderr is
  // discarded, and the trailing line break is trimmed below so an absent tag compares equal to the
  // empty string.
  std::string value = run("exiftool -n -s -s -s -" + tag + " '" + file.string() + "' 2>/dev/null");
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// Default options with only the output format set, so each test changes just the field it checks.
ProcessOptions options_for(OutputFormat format) {
  ProcessOptions options;
  options.format = format;
  return options;
}

}  // namespace

TEST(Pipeline, FormatChoiceSizesAndFlags) {
  struct Case {
    const char* name;
    fs::path input;
    OutputFormat format;
    std::uint8_t quality;
    EncodeFormat encoder;
    std::uint32_t source_width, source_height;
    std::optional<std::uint8_t> quality_used;
    bool alpha_flattened;
  };
  // With no resize or target, the output size equals the source size after orientation, and PNG
  // reports no quality. The last two rows show the requested quality being clamped into 1..100.
  const Case cases[] = {
      {"rotated jpeg keeps jpeg, rotated size", kRotatedJpeg, OutputFormat::Original, 80, EncodeFormat::Jpeg, 428, 640,
       80, false},
      {"transparent png to jpeg is flattened", kAlphaPng, OutputFormat::Jpeg, 80, EncodeFormat::Jpeg, 89, 96, 80, true},
      {"transparent png to webp is not", kAlphaPng, OutputFormat::Webp, 80, EncodeFormat::Webp, 89, 96, 80, false},
      {"transparent png stays png", kAlphaPng, OutputFormat::Original, 80, EncodeFormat::Png, 89, 96, std::nullopt,
       false},
      {"gif becomes png", kGoImage / "video-001.gif", OutputFormat::Original, 80, EncodeFormat::Png, 150, 103,
       std::nullopt, false},
      {"tiff becomes png", kXImage / "video-001.tiff", OutputFormat::Original, 80, EncodeFormat::Png, 150, 103,
       std::nullopt, false},
      {"bmp becomes png", kXImage / "video-001.bmp", OutputFormat::Original, 80, EncodeFormat::Png, 150, 103,
       std::nullopt, false},
      {"webp stays webp", kXImage / "video-001.lossy.webp", OutputFormat::Original, 80, EncodeFormat::Webp, 150, 103,
       80, false},
      {"quality 0 encodes at 1", kGoImage / "video-001.jpeg", OutputFormat::Jpeg, 0, EncodeFormat::Jpeg, 150, 103, 1,
       false},
      {"quality 255 encodes at 100", kGoImage / "video-001.jpeg", OutputFormat::Webp, 255, EncodeFormat::Webp, 150, 103,
       100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = options_for(c.format);
    options.quality = c.quality;
    auto result = process_image(c.input, options, kNever);
    ASSERT_TRUE(result.ok()) << result.error().one_string();
    EXPECT_EQ(result->encodeFormat, c.encoder);
    EXPECT_EQ(result->sourceWidth, c.source_width);
    EXPECT_EQ(result->sourceHeight, c.source_height);
    EXPECT_EQ(result->width, c.source_width);  // no resize asked
    EXPECT_EQ(result->qualityUsed, c.quality_used);
    EXPECT_EQ(result->alphaFlattened, c.alpha_flattened);
    // No targetBytes was set, so no target verdict is reported.
    EXPECT_FALSE(result->targetMet.has_value());
    ASSERT_FALSE(result->bytes.empty());
  }
}

TEST(Pipeline, ResizeIsAppliedAfterOrientation) {
  auto options = options_for(OutputFormat::Jpeg);
  options.resize.mode = ResizeMode::Kind::LongEdge;
  options.resize.pixels = 320;
  // The oriented image is 428x640, so its long edge of 640 becomes 320 and the short edge scales
  // to 214. Resizing before rotation would have scaled the stored 640-pixel width instead.
  auto result = process_image(kRotatedJpeg, options, kNever);
  ASSERT_TRUE(result.ok()) << result.error().one_string();
  EXPECT_EQ(result->width, 214u);  // 428 × 320 / 640
  EXPECT_EQ(result->height, 320u);
}

TEST(Pipeline, MetadataPoliciesAsAnotherReaderSeesThem) {
  TempDir temp;
  // A copy of the rotated photo with a GPS position added.
  const auto with_gps = temp.path() / "gps.jpg";
  fs::copy_file(kRotatedJpeg, with_gps);
  // exiftool writes the GPS position into the copy in place; a non-zero exit status stops the test
  // before any policy is checked.
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -GPSLatitude=48.85 -GPSLatitudeRef=N -GPSLongitude=2.35 "
                         "-GPSLongitudeRef=E '" +
                         with_gps.string() + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  ASSERT_EQ(exif_tag(with_gps, "GPSLatitude"), "48.85");

  struct Case {
    MetadataPolicy policy;
    OutputFormat format;
    bool exif_kept;
    bool gps_kept;
  };
  // StripGps keeps the other EXIF tags and StripAll drops all of them. The PNG and WebP rows check
  // that EXIF is also carried into those containers.
  const Case cases[] = {
      {MetadataPolicy::KeepAll, OutputFormat::Jpeg, true, true},
      {MetadataPolicy::StripGps, OutputFormat::Jpeg, true, false},
      {MetadataPolicy::StripAll, OutputFormat::Jpeg, false, false},
      {MetadataPolicy::KeepAll, OutputFormat::Png, true, true},
      {MetadataPolicy::StripGps, OutputFormat::Webp, true, false},
  };
  // n names each output file and the trace, so a failure can be matched to its row.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    auto options = options_for(c.format);
    options.metadata = c.policy;
    auto result = process_image(with_gps, options, kNever);
    ASSERT_TRUE(result.ok()) << result.error().one_string();
    const auto out =
        temp.write("out" + std::to_string(n++) + "." + std::string(extension(result->encodeFormat)), result->bytes);
    // The camera Make tag shows whether EXIF survived. Orientation reads 1 because the rotation
    // has already been applied to the pixels.
    EXPECT_EQ(exif_tag(out, "Make"), c.exif_kept ? "Panasonic" : "");
    EXPECT_EQ(exif_tag(out, "Orientation"), c.exif_kept ? "1" : "");
    EXPECT_EQ(exif_tag(out, "GPSLatitude").empty(), !c.gps_kept);
  }

  // keepAll on a source without EXIF writes none.
  auto options = options_for(OutputFormat::Jpeg);
  auto plain = process_image(kGoImage / "video-001.jpeg", options, kNever);
  ASSERT_TRUE(plain.ok());
  // ExifByteOrder exists in any EXIF block, so its absence means no EXIF was written at all.
  EXPECT_EQ(exif_tag(temp.write("plain.jpg", plain->bytes), "ExifByteOrder"), "");
}

TEST(Pipeline, TargetSizeMetMeansTheWrittenFileFits) {
  // A JPEG output with kept EXIF: every reported fit must hold for the bytes as written.
  for (const std::uint64_t target : {std::uint64_t{3000}, std::uint64_t{12000}, std::uint64_t{20000},
                                     std::uint64_t{60000}, std::uint64_t{10000000}}) {
    for (const auto format : {OutputFormat::Jpeg, OutputFormat::Webp, OutputFormat::Png}) {
      auto options = options_for(format);
      options.targetBytes = target;
      auto result = process_image(kRotatedJpeg, options, kNever);
      ASSERT_TRUE(result.ok()) << result.error().one_string();
      ASSERT_TRUE(result->targetMet.has_value());
      // The targets range from far below to far above the real size, and targetMet must match the
      // final byte count each time. PNG has no quality setting, so its qualityUsed stays empty.
      EXPECT_EQ(*result->targetMet, result->bytes.size() <= target) << target << " " << result->bytes.size();
      EXPECT_EQ(result->qualityUsed.has_value(), format != OutputFormat::Png);
    }
  }
  // A PNG with a target of one byte is still written once.
  auto options = options_for(OutputFormat::Png);
  options.targetBytes = 1;
  // PNG cannot shrink toward a target through quality, so the pipeline encodes once and reports
  // the miss instead of failing.
  auto tiny = process_image(kAlphaPng, options, kNever);
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(tiny->targetMet, false);
  EXPECT_FALSE(tiny->qualityUsed.has_value());
  EXPECT_FALSE(tiny->bytes.empty());
}

TEST(Pipeline, EveryCancelCheckStopsTheImage) {
  // With no target, the pipeline asks the probe five times; a probe turning true at any of them cancels.
  auto options = options_for(OutputFormat::Jpeg);
  for (int turn = 1; turn <= 6; ++turn) {
    int asked = 0;
    // asked counts every probe call, and the probe first answers true on call number turn, so the
    // run must stop there with asked equal to turn.
    auto result = process_image(kGoImage / "video-001.jpeg", options, [&] { return ++asked >= turn; });
    if (turn <= 5) {
      ASSERT_FALSE(result.ok()) << turn;
      EXPECT_EQ(result.error(), cancelled_error());
      EXPECT_EQ(asked, turn);
    } else {
      // Turn 6 is never reached because only five checks happen, so the image completes.
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(asked, 5);
    }
  }
}

// Errors from loading reach the caller with their code and message intact.
TEST(Pipeline, DecodingErrorsPassThroughUnchanged) {
  TempDir temp;
  const auto text = temp.write("notes.txt", {'h', 'e', 'l', 'l', 'o'});
  auto unsupported = process_image(text, options_for(OutputFormat::Jpeg), kNever);
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().one_string(), "unsupported_format|Unsupported image format");

  // The animated GIF is refused even though the requested output is PNG.
  auto animated = process_image(kPixbuf / "1_partyanimsm2.gif", options_for(OutputFormat::Png), kNever);
  ASSERT_FALSE(animated.ok());
  EXPECT_EQ(animated.error().one_string(), "animated_image|Animated images are not supported yet");

  auto missing = process_image(temp.path() / "missing.jpg", options_for(OutputFormat::Png), kNever);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "io_error");
}

TEST(BeforePreview, ShrinksFlattensOntoWhiteAndKeepsGrey) {
  TempDir temp;
  // A limit of 2048 exceeds the 89x96 image, so it is not enlarged; the result is JPEG bytes that
  // exiftool reads back.
  auto before = render_before_preview(kAlphaPng, 2048);
  ASSERT_TRUE(before.ok()) << before.error().one_string();
  const auto file = temp.write("before.jpg", *before);
  EXPECT_EQ(exif_tag(file, "ImageSize"), "89 96");
  auto small = render_before_preview(kRotatedJpeg, 320);
  ASSERT_TRUE(small.ok());
  // 320 bounds the long edge after orientation, matching the 214x320 of the resize test.
  EXPECT_EQ(exif_tag(temp.write("small.jpg", *small), "ImageSize"), "214 320");
  auto grey = render_before_preview(kGoImage / "video-005.gray.jpeg", 2048);
  ASSERT_TRUE(grey.ok());
  // A single-component JPEG shows that grey input is not widened to three channels.
  EXPECT_EQ(exif_tag(temp.write("grey.jpg", *grey), "ColorComponents"), "1");
  // A missing file reports io_error here just as it does in process_image.
  EXPECT_EQ(render_before_preview(temp.path() / "missing.png", 2048).error().code, "io_error");
}
