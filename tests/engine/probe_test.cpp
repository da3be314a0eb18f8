/*
 * Tests how a file's format is found from its name and leading bytes, whether it counts as
 * animated, and which error codes load_image returns for bad, animated, missing or special files.
 * Fixture builders write small PNG, JPEG, GIF and WebP images into a temporary directory.
 * probe_format results are compared as FormatProbe values holding an animated flag and an optional
 * format.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "decode/probe.hpp"
#include "engine/engine.hpp"
#include "support/image_fixtures.hpp"

using namespace fennow::engine;
using namespace fennow::test_images;

namespace {

Bytes png_bytes() { return make_png(PngShape{}); }
Bytes jpeg_bytes() { return make_jpeg(JpegShape{}); }

// Builds an animation-control chunk whose payload is the frame count as four big-endian bytes
// followed by four zero bytes. For example, 2 gives 00 00 00 02 00 00 00 00.
Bytes actl(std::uint32_t frames) {
  const Bytes data = {static_cast<std::uint8_t>(frames >> 24),
                      static_cast<std::uint8_t>(frames >> 16),
                      static_cast<std::uint8_t>(frames >> 8),
                      static_cast<std::uint8_t>(frames),
                      0,
                      0,
                      0,
                      0};
  return png_chunk("acTL", data);
}

Bytes gif_frames(int count) {
  GifShape shape;
  shape.frames.assign(static_cast<std::size_t>(count), GifFrame{});
  return make_gif(shape);
}

// Sets the animation flag and adds the given number of copies of one 4x3 WebP image, so 0 gives a
// flagged file with no frames.
Bytes animated_webp(int frames) {
  const Bytes chunks = webp_image_chunks(make_webp(4, 3, false, true));
  WebpExtended shape;
  shape.animation_flag = true;
  for (int i = 0; i < frames; ++i) shape.frames.push_back({0, 0, 4, 3, chunks});
  return make_webp_extended(shape);
}

}  // namespace

TEST(Extension, FollowsTheLastComponentAndIgnoresAsciiCase) {
  struct Case {
    const char* path;
    std::optional<InputFormat> kind;
  };
  // Only the text after the last dot of the last path component counts, compared without regard to
  // ASCII case. A trailing slash is ignored, a name made only of a dot and an extension has none,
  // and non-ASCII bytes in the extension give no match.
  const Case cases[] = {
      {"a/photo.JPG", InputFormat::Jpeg},
      {"x.jpeg", InputFormat::Jpeg},
      {"x.JFIF", InputFormat::Jpeg},
      {"x.png", InputFormat::Png},
      {"x.webp", InputFormat::Webp},
      {"x.bmp", InputFormat::Bmp},
      {"x.tif", InputFormat::Tiff},
      {"x.TIFF", InputFormat::Tiff},
      {"x.gif", InputFormat::Gif},
      {"x.heic", InputFormat::Heic},
      {"x.HeIf", InputFormat::Heic},
      {"a.b.png", InputFormat::Png},
      {"..png", InputFormat::Png},
      {"dir/x.png/", InputFormat::Png},
      {".png", std::nullopt},
      {"x.", std::nullopt},
      {"x", std::nullopt},
      {"..", std::nullopt},
      {"x.png.txt", std::nullopt},
      {"dir.png/x", std::nullopt},
      {"x.p\xffg", std::nullopt},
      {"x.jpg\xc3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_kind(c.path), c.kind) << c.path;
}

TEST(Signature, FirstMatchOfTheTableWins) {
  struct Case {
    std::string bytes;
    Signature signature;
  };
  // Each row needs the whole signature: a JPEG prefix one byte short and a GIF version other than
  // 87a or 89a give None. Several recognised headers outside the six formats give Other.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\nrest", Signature::Png},
      {"\xff\xd8\xff", Signature::Jpeg},
      {"\xff\xd8", Signature::None},
      {"GIF89a", Signature::Gif},
      {"GIF87a..", Signature::Gif},
      {"GIF88a", Signature::None},
      {"RIFF\x01\x02\x03\x04WEBPVP8 ", Signature::Webp},
      {"RIFF\x01\x02\x03\x04WAVE", Signature::None},
      {std::string("MM\x00\x2a", 4), Signature::Tiff},
      {std::string("II\x2a\x00", 4), Signature::Tiff},
      {"BMxxxx", Signature::Bmp},
      {"DDS ", Signature::Other},
      {std::string("\x00\x00\x01\x00", 4), Signature::Other},
      {"#?RADIANCE\n", Signature::Other},
      {std::string("\x00\x00\x00\x1c"
                   "ftypavif",
                   12),
       Signature::Other},
      {std::string("\x00\x00\x00\x1c"
                   "ftypheic",
                   12),
       Signature::None},
      {"\x76\x2f\x31\x01", Signature::Other},
      {"qoif", Signature::Other},
      {"P6\n", Signature::Other},
      {"P8", Signature::None},
      {"farbfeld", Signature::Other},
      {"", Signature::None},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    // The bytes go in as a span over the whole string, so embedded zero bytes are part of the
    // input.
    EXPECT_EQ(match_signature({data, c.bytes.size()}), c.signature) << c.bytes;
  }
}

TEST(ProbeFormat, ContentWinsOnlyForTheSixFormats) {
  TempDir dir;
  // This buffer's signature is Other, so the extension decides: .png gives Png and a name without
  // an extension gives nothing.
  Bytes icon = {0, 0, 1, 0};
  icon.resize(64, 0x55);
  Bytes heic_box = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'};
  heic_box.resize(64, 0);
  struct Case {
    std::string name;
    Bytes bytes;
    FormatProbe probe;
  };
  // A signature from the six formats overrides the name, so PNG bytes called photo.jpg probe as
  // Png. A .heic name still probes as Heic despite PNG content, and content too short to match,
  // such as a bare GIF header, falls back to the extension.
  const Case cases[] = {
      {"photo.jpg", png_bytes(), {false, InputFormat::Png}},
      {"photo.JPG", jpeg_bytes(), {false, InputFormat::Jpeg}},
      {"x.png", icon, {false, InputFormat::Png}},
      {".png", png_bytes(), {false, InputFormat::Png}},
      {"noext", jpeg_bytes(), {false, InputFormat::Jpeg}},
      {"noext-icon", icon, {false, std::nullopt}},
      {"x.txt", Bytes{'h', 'i'}, {false, std::nullopt}},
      {"x.heic", png_bytes(), {false, InputFormat::Heic}},
      {"heic.jpg", heic_box, {false, InputFormat::Jpeg}},
      {"short.bin", Bytes{0xff, 0xd8, 0xff}, {false, InputFormat::Jpeg}},
      {"x.gif", Bytes{'G', 'I', 'F'}, {false, InputFormat::Gif}},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_format(dir.write(c.name, c.bytes)), c.probe) << c.name;
}

TEST(ProbeFormat, UnreadableFilesFallBackToTheExtension) {
  TempDir dir;
  // A file that cannot be read is judged by its name alone; a directory gives the empty probe.
  EXPECT_EQ(probe_format(dir.path() / "missing.jpg"), (FormatProbe{false, InputFormat::Jpeg}));
  EXPECT_EQ(probe_format(dir.path() / "missing.png"), (FormatProbe{false, InputFormat::Png}));
  EXPECT_EQ(probe_format(dir.path() / "missing.heic"), (FormatProbe{false, InputFormat::Heic}));
  EXPECT_EQ(probe_format(dir.path() / "missing"), FormatProbe{});
  EXPECT_EQ(probe_format(dir.path()), FormatProbe{});
}

TEST(ProbeFormat, AnimatedMeansMoreThanOneFrame) {
  TempDir dir;
  const Bytes png = png_bytes();
  const Bytes gif_one = gif_frames(1);
  const Bytes gif_no_trailer(gif_one.begin(), gif_one.end() - 1);
  Bytes gif_junk = gif_one;
  gif_junk.insert(gif_junk.end(), {'j', 'u', 'n', 'k', 0, 1, 2});
  Bytes webp_flag_only = animated_webp(0);
  struct Case {
    std::string name;
    Bytes bytes;
    bool animated;
  };
  // A PNG is animated only when its animation chunk counts more than one frame. A GIF needs a
  // second frame, and neither a missing trailer nor trailing junk creates one. A WebP needs more
  // than one frame, not just the flag.
  const Case cases[] = {
      {"a.png", insert_png_chunk(png, actl(2), "IDAT"), true},
      {"b.png", insert_png_chunk(png, actl(1), "IDAT"), false},
      {"c.png", insert_png_chunk(png, actl(2), "IEND"), false},  // after the image data: not looked at
      {"d.png", png, false},
      {"a.gif", gif_frames(2), true},
      {"b.gif", gif_one, false},
      {"c.gif", gif_no_trailer, false},
      {"d.gif", gif_junk, false},
      {"a.webp", animated_webp(2), true},
      {"b.webp", animated_webp(1), false},
      {"c.webp", make_webp(4, 3, false, false), false},
      {"d.webp", webp_flag_only, false},
  };
  for (const auto& c : cases) {
    const FormatProbe probe = probe_format(dir.write(c.name, c.bytes));
    EXPECT_EQ(probe.animated, c.animated) << c.name;
    // Every fixture still has its format detected, animated or not.
    EXPECT_TRUE(probe.format.has_value()) << c.name;
  }
}

TEST(LoadImage, RefusesWithTheDocumentedCodes) {
  TempDir dir;
  const Bytes two_frames = gif_frames(2);
  Bytes icon = {0, 0, 1, 0};
  icon.resize(64, 0x55);
  Bytes heic_box = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'};
  heic_box.resize(64, 0);
  struct Case {
    std::string name;
    Bytes bytes;
    const char* code;
  };
  // Bad content whose extension names a decodable format reaches a decoder and fails with
  // decode_failed. An unknown extension is refused as unsupported_format instead.
  const Case cases[] = {
      {"x.txt", Bytes{'h', 'i'}, "unsupported_format"},
      {"a.gif", two_frames, "animated_image"},
      {"a.png", insert_png_chunk(png_bytes(), actl(3), "IDAT"), "animated_image"},
      {"icon.png", icon, "decode_failed"},
      {"heic.jpg", heic_box, "decode_failed"},
      {"short.jpg", Bytes{0xff, 0xd8, 0xff}, "decode_failed"},
      {"empty.png", Bytes{}, "decode_failed"},
  };
  for (const auto& c : cases) {
    auto loaded = load_image(dir.write(c.name, c.bytes));
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(loaded.error().code, c.code) << c.name << ": " << loaded.error().message;
  }
  // The full error, code and message, is compared here, so any change of wording is caught.
  EXPECT_EQ(load_image(dir.path() / "x.txt").error(),
            fennow::make_error("unsupported_format", "Unsupported image format"));
  EXPECT_EQ(load_image(dir.write("b.gif", two_frames)).error(),
            fennow::make_error("animated_image", "Animated images are not supported yet"));
}

TEST(LoadImage, MissingFilesAndFoldersAreIoErrors) {
  TempDir dir;
  auto missing = load_image(dir.path() / "missing.jpg");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "io_error");
  // The io_error message carries the OS error number, which is 2 for a missing file.
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos) << missing.error().message;
  auto folder = load_image(dir.path() / "folder.png");
  std::filesystem::create_directory(dir.path() / "folder.png");
  // Once the directory exists, opening it as an image is an io_error.
  folder = load_image(dir.path() / "folder.png");
  EXPECT_EQ(folder.error().code, "io_error");
  auto heic = load_image(dir.path() / "missing.heic");
  // A missing HEIC path gives decode_failed with a message from the HEIC decoder rather than
  // io_error.
  EXPECT_EQ(heic.error().code, "decode_failed");
  EXPECT_EQ(heic.error().message.rfind("InputDoesNotExist(", 0), 0u) << heic.error().message;
  // A path whose bytes are not valid UTF-8 gives io_error instead.
  EXPECT_EQ(load_image(dir.path() / "missing\xff.heic").error(),
            fennow::make_error("io_error", "File path is not valid Unicode"));
}

TEST(LoadImage, FifoNeverBlocks) {
  TempDir dir;
  for (const auto& [name, kind] : {std::pair{"pipe.jpg", InputFormat::Jpeg}, std::pair{"pipe.gif", InputFormat::Gif},
                                   std::pair{"pipe.heic", InputFormat::Heic}}) {
    const auto fifo = dir.path() / name;
    // Each name gets a FIFO with no writer, so opening it for reading could wait forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The probe and the load run on another thread, so a hang shows up as a 20-second timeout
    // rather than a stuck test. The probe is expected to fall back to the extension, and the load
    // to refuse with io_error.
    auto done = std::async(std::launch::async, [&] { return std::make_pair(probe_format(fifo), load_image(fifo)); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "probing or loading a FIFO blocked";
    auto [probe, loaded] = done.get();
    EXPECT_EQ(probe, (FormatProbe{false, kind})) << name;
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().code, "io_error") << name;  // never handed to a decoder
  }
}
