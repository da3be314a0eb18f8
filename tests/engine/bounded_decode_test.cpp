// Small files that claim a big picture: every answer stays the one the decoding libraries give, and
// the image data of a GIF, now read by our own LZW reader, decodes as giflib decoded it.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "common/temp_dir.hpp"
#include "common/test_data.hpp"
#include "decode/decoders.hpp"
#include "engine/engine.hpp"
#include "support/image_fixtures.hpp"

namespace fs = std::filesystem;
using namespace fennow::engine;
using fennow::test_images::Bytes;
using fennow::test_images::read_file;
using fennow::test_support::TempDir;

namespace {

const fs::path kSeeds = fs::path(FENNOW_SOURCE_DIR) / "fuzz/seeds/load";
const CancelProbe kNever = [] { return false; };

// Made by fuzz/make-hostile-seeds.py (and one found by fuzzing); each fails as it did when the
// whole picture was allocated first.
TEST(BoundedDecode, FilesThatCannotFillTheirPictureKeepTheirAnswer) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"hostile-png-idat-few-rows.png", "Not enough image data"},
      {"hostile-tiff-one-short-strip.tif",
       "TIFF strip data cannot be read: TIFFFillStrip: Read error on strip 0; got 64 bytes, expected 45000"},
      {"hostile-tiff-strips-share-their-bytes.tif",
       "TIFF strip data cannot be read: LZWDecode: Not enough data at scanline 0 (short 9999 bytes)"},
      {"hostile-jpeg-progressive-truncated.jpg", "Premature end of JPEG file"},
      {"hostile-gif-frame-beyond-lzw.gif", "GIF: Image is defective, decoding aborted"},
      {"hostile-gif-fuzz-53-bytes.gif", "GIF: Failed to read from given file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto loaded = load_image(kSeeds / c.file);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().code, "decode_failed");
    EXPECT_EQ(loaded.error().message, c.message);
  }
}

// PNG headers with no image data: decoding would fail, so an answer other than decode_failed shows
// that the output was refused from the header, before any decoding.
Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
  Bytes header(13, 0);
  for (std::size_t i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  header[8] = 8;  // 8-bit RGB
  header[9] = 2;
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const Bytes chunk = fennow::test_images::png_chunk("IHDR", header);
  png.insert(png.end(), chunk.begin(), chunk.end());
  return png;
}

TEST(BoundedDecode, AnOutputThatCannotHoldThePictureIsRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    OutputFormat format;
    ResizeMode resize;
    const char* code;
    const char* message;
  };
  const ResizeMode none{};
  const ResizeMode long_edge{.mode = ResizeMode::Kind::LongEdge, .pixels = 2000};
  const ResizeMode width_only{.mode = ResizeMode::Kind::Width, .pixels = 16000};
  const Case cases[] = {
      {"wide for JPEG", 65501, 10, OutputFormat::Jpeg, none, "encode_failed", "JPEG encoder failed"},
      {"tall for JPEG", 10, 70000, OutputFormat::Jpeg, none, "encode_failed", "JPEG encoder failed"},
      {"wide for WebP", 16384, 10, OutputFormat::Webp, none, "too_large_for_webp",
       "WebP supports at most 16383 pixels per side"},
      {"shrunk to fit", 65501, 10, OutputFormat::Jpeg, long_edge, "decode_failed", nullptr},
      // Turned upright by an orientation tag, the same width could fit: decoding decides.
      {"fits turned", 20000, 10000, OutputFormat::Webp, width_only, "decode_failed", nullptr},
      {"at the limit", 65500, 10, OutputFormat::Jpeg, none, "decode_failed", nullptr},
      {"PNG holds it", 65501, 10, OutputFormat::Png, none, "decode_failed", nullptr},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.format = c.format;
    options.resize = c.resize;
    const auto result = process_image(dir.write("in.png", png_header_only(c.width, c.height)), options, kNever);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

// A 100 x 100 GIF whose LZW code size is 11: its code table fills and goes on without a clear code.
TEST(BoundedDecode, GifWhoseCodeTableFillsDecodesAsOtherReadersDo) {
  const fs::path suite = fennow::test_data::kPixbufTests / "test-images/gif-test-suite";
  if (!fs::exists(suite / "max-codes.gif")) GTEST_SKIP() << "gdk-pixbuf-tests is not installed";
  const auto decoded = load_image(suite / "max-codes.gif");
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  const RasterImage& image = decoded->image;
  ASSERT_EQ(image.width, 100u);
  ASSERT_EQ(image.height, 100u);
  const Bytes expected = read_file(suite / "random-image.rgba");
  ASSERT_EQ(expected.size(), std::size_t{100} * 100 * 4);
  const unsigned channels = image.channels();
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < std::size_t{100} * 100; ++i) {
    for (unsigned c = 0; c < 3; ++c) wrong += image.u8()[i * channels + c] != expected[i * 4 + c] ? 1u : 0u;
  }
  EXPECT_EQ(wrong, 0u);
}

struct GifCloser {
  void operator()(GifFileType* gif) const noexcept { (void)DGifCloseFile(gif, nullptr); }
};

struct Memory {
  const Bytes* bytes;
  std::size_t offset;
};

extern "C" int read_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* memory = static_cast<Memory*>(gif->UserData);
  const std::size_t count = std::min(static_cast<std::size_t>(length), memory->bytes->size() - memory->offset);
  std::memcpy(out, memory->bytes->data() + memory->offset, count);
  memory->offset += count;
  return static_cast<int>(count);
}

// giflib's own reading of the first frame, row by row as it delivers them: its error text, or the
// frame's colours through its palette (black beyond it).
std::string giflib_reading(const Bytes& file, Bytes& colours) {
  Memory memory{&file, 0};
  int error = 0;
  const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&memory, read_memory, &error));
  if (!gif) return GifErrorString(error);
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return GifErrorString(gif->Error);
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type != EXTENSION_RECORD_TYPE) return "no image";
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return GifErrorString(gif->Error);
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return GifErrorString(gif->Error);
    }
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return GifErrorString(gif->Error);
  const int width = gif->Image.Width;
  const int height = gif->Image.Height;
  if (width <= 0 || height <= 0 || width * height > (1 << 22)) return "size";
  const ColorMapObject* palette = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
  if (palette == nullptr) return "no palette";
  std::vector<GifPixelType> row(static_cast<std::size_t>(width));
  colours.clear();
  for (int y = 0; y < height; ++y) {
    if (DGifGetLine(gif.get(), row.data(), width) == GIF_ERROR) return GifErrorString(gif->Error);
    for (const GifPixelType index : row) {
      const GifColorType colour = index < palette->ColorCount ? palette->Colors[index] : GifColorType{0, 0, 0};
      colours.insert(colours.end(), {colour.Red, colour.Green, colour.Blue});
    }
  }
  return "";
}

// Damaged copies of real GIFs (cut short, bytes changed in their image data) get giflib's answer:
// the same error text, or the same picture. Opaque non-interlaced frames covering their screen, so
// that the pictures compare one to one.
TEST(BoundedDecode, DamagedGifDataGetsGiflibsAnswer) {
  const fs::path go = fennow::test_data::kGoImage / "testdata";
  if (!fs::exists(go / "video-001.gif")) GTEST_SKIP() << "golang-1.19-src is not installed";
  std::mt19937 random(20);  // fixed: the same damaged files every run
  std::size_t compared = 0, failures = 0;
  for (const char* name : {"video-001.gif", "video-001.5bpp.gif"}) {
    const Bytes good = read_file(go / name);
    std::vector<Bytes> damaged;
    for (std::size_t size = good.size() - 1; size > 700; size -= 37)
      damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    for (int i = 0; i < 120; ++i) {
      Bytes copy = good;
      std::uniform_int_distribution<std::size_t> at(800, good.size() - 1);
      std::uniform_int_distribution<int> value(0, 255);
      for (int j = 0; j < 1 + i % 3; ++j) copy[at(random)] = static_cast<std::uint8_t>(value(random));
      damaged.push_back(std::move(copy));
    }
    for (const Bytes& file : damaged) {
      Bytes colours;
      const std::string expected = giflib_reading(file, colours);
      if (expected == "size" || expected == "no image" || expected == "no palette") continue;
      auto decoded = decode_gif(DecoderInput(file));
      ++compared;
      if (!expected.empty()) {
        ++failures;
        ASSERT_FALSE(decoded.ok()) << name << ": giflib says " << expected;
        EXPECT_EQ(decoded.error().message, "GIF: " + expected) << name;
        continue;
      }
      ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error().message;
      EXPECT_EQ(decoded->image.u8(), colours) << name;
    }
  }
  EXPECT_GT(compared, 300u);
  EXPECT_GT(failures, 50u);
}

}  // namespace
