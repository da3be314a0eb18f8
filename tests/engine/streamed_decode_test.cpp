// Files too big to hold are streamed into their decoders. These tests stream small ones through a
// source that can shrink or fail after a number of reads, as a file being rewritten or a device
// going away does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/test_data.hpp"
#include "decode/codecs.hpp"
#include "decode/decoders.hpp"
#include "load.hpp"
#include "support/bmp_builder.hpp"
#include "support/image_fixtures.hpp"
#include "support/tiff_builder.hpp"

namespace fs = std::filesystem;
using namespace fennow::engine;
using fennow::test_images::Bytes;

namespace {

// A file's bytes; from read `change_at` on the file holds only `shrunk_size` bytes (0: every read
// fails).
class ChangingSource final : public ByteSource {
 public:
  explicit ChangingSource(const Bytes& bytes) : bytes_(bytes) {}
  void shrink_from_read(std::size_t change_at, std::size_t shrunk_size) {
    change_at_ = change_at;
    shrunk_size_ = shrunk_size;
  }
  [[nodiscard]] std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    const std::size_t end = reads_++ >= change_at_ ? shrunk_size_ : bytes_.size();
    if (offset >= end) return 0;
    const std::size_t count = std::min<std::uint64_t>(out.size(), end - offset);
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
  }
  [[nodiscard]] std::size_t reads() const noexcept { return reads_; }

 private:
  const Bytes& bytes_;
  std::size_t reads_ = 0;
  std::size_t change_at_ = std::numeric_limits<std::size_t>::max();
  std::size_t shrunk_size_ = 0;
};

void expect_same_load(const Result<DecodedImage>& streamed, const Result<DecodedImage>& in_memory, bool tiff) {
  ASSERT_EQ(streamed.ok(), in_memory.ok()) << (streamed.ok() ? in_memory.error().message : streamed.error().message);
  if (!in_memory.ok()) {
    // libtiff words a strip beyond the end of the file differently when it reads the file than when
    // it has it in memory ("Read error at scanline", "Read error on strip").
    if (tiff)
      EXPECT_EQ(streamed.error().code, in_memory.error().code);
    else
      EXPECT_EQ(streamed.error(), in_memory.error());
    return;
  }
  EXPECT_EQ(streamed->image.layout, in_memory->image.layout);
  EXPECT_EQ(streamed->image.width, in_memory->image.width);
  EXPECT_EQ(streamed->image.height, in_memory->image.height);
  EXPECT_TRUE(streamed->image.samples == in_memory->image.samples);
  EXPECT_EQ(streamed->exif, in_memory->exif);
  EXPECT_EQ(streamed->colorConverted, in_memory->colorConverted);
  EXPECT_EQ(streamed->format, in_memory->format);
}

bool is_input(const fs::path& path) {
  static const std::vector<std::string> kNames{".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp"};
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return std::find(kNames.begin(), kNames.end(), extension) != kNames.end();
}

// Every picture the suites decode, broken ones included, answers the same streamed as in memory:
// the same pixels, metadata and format, or the same error. (The load fuzz target holds its seeds,
// and whatever it finds, to the same.)
TEST(StreamedDecode, AnswersAsTheFileInMemoryDoes) {
  const fs::path source_dir = FENNOW_SOURCE_DIR;
  const std::vector<fs::path> folders{source_dir / "fuzz/seeds/bmp", source_dir / "fuzz/seeds/tiff",
                                      fennow::test_data::kGoImage, fennow::test_data::kGoXImageTestdata,
                                      fennow::test_data::kPixbufTests};
  std::size_t files = 0;
  for (const fs::path& folder : folders) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      // Seeds named "-slow" are there for their time, seconds in either road.
      if (!entry.is_regular_file() || !is_input(entry.path()) || entry.path().stem().string().ends_with("-slow"))
        continue;
      SCOPED_TRACE(entry.path().string());
      const Bytes bytes = fennow::test_images::read_file(entry.path());
      ChangingSource source(bytes);
      const bool tiff = bytes.size() >= 2 && (bytes[0] == 'I' || bytes[0] == 'M') && bytes[0] == bytes[1];
      expect_same_load(load_image_streamed(source, bytes.size(), entry.path()),
                       load_image_from_memory(bytes, entry.path()), tiff);
      ++files;
    }
  }
  EXPECT_GT(files, 100u);
}

Bytes noise(std::size_t count, std::uint32_t seed) {
  Bytes bytes(count);
  for (auto& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

struct StreamedCase {
  const char* name;
  InputFormat format;
  Bytes file;
};

// Each format's file, large enough to take many reads of the 8 KiB buffer.
std::vector<StreamedCase> streamed_cases() {
  namespace ti = fennow::test_images;
  constexpr std::uint32_t kSide = 160;
  const Bytes rgb = noise(std::size_t{kSide} * kSide * 3, 7);
  std::vector<StreamedCase> cases;
  cases.push_back(
      {"baseline JPEG", InputFormat::Jpeg, ti::make_jpeg({.width = kSide, .height = kSide, .samples = rgb})});
  cases.push_back({"progressive JPEG", InputFormat::Jpeg,
                   ti::make_jpeg({.width = kSide, .height = kSide, .samples = rgb, .progressive = true})});
  std::vector<std::uint16_t> png_samples(rgb.begin(), rgb.end());
  cases.push_back({"PNG", InputFormat::Png, ti::make_png({.width = kSide, .height = kSide, .samples = png_samples})});
  cases.push_back({"TIFF", InputFormat::Tiff,
                   fennow::test_tiff::make_tiff({.width = kSide, .height = kSide, .rows_per_strip = 16, .data = rgb})});
  cases.push_back({"lossless WebP", InputFormat::Webp, ti::make_webp(kSide, kSide, false, true, rgb)});
  constexpr std::uint16_t kGifSide = 320;  // LZW packs the four colours tighter
  std::vector<std::uint8_t> indices = noise(std::size_t{kGifSide} * kGifSide, 11);
  for (auto& index : indices) index &= 3;
  cases.push_back({"GIF", InputFormat::Gif,
                   ti::make_gif({.screen_width = kGifSide,
                                 .screen_height = kGifSide,
                                 .frames = {{.width = kGifSide, .height = kGifSide, .indices = indices}}})});
  fennow::test_bmp::BmpShape bmp{.width = kSide, .height = kSide, .bits = 24, .pixels = rgb};
  cases.push_back({"BMP", InputFormat::Bmp, fennow::test_bmp::make_bmp(bmp)});
  return cases;
}

// A file that shrinks or fails halfway through its decoding fails that decoding: never a crash or
// a picture of what the file held before, and an answer once the reads stop.
TEST(StreamedDecode, AFileThatShrinksOrFailsWhileReadFailsItsDecoding) {
  for (const StreamedCase& c : streamed_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.file.size(), 3 * BufferedReader::kBufferBytes);
    const auto decode = codec_of(c.format).decode;
    ChangingSource whole(c.file);
    const auto decoded = decode(DecoderInput(whole, c.file.size()));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    ASSERT_GT(whole.reads(), 2u);

    for (const std::size_t shrunk_size : {std::size_t{0}, std::size_t{4096}, c.file.size() / 2}) {
      SCOPED_TRACE(shrunk_size);
      ChangingSource changing(c.file);
      changing.shrink_from_read(whole.reads() / 2, shrunk_size);
      const auto cut = decode(DecoderInput(changing, c.file.size()));
      ASSERT_FALSE(cut.ok());
      EXPECT_EQ(cut.error().code, "decode_failed");
      EXPECT_FALSE(cut.error().message.empty());
    }
  }
}

// The texts are those of a file that ends early (the start of libtiff's, which names the sizes).
TEST(StreamedDecode, AFileThatShrinksGivesTheTextOfATruncatedFile) {
  const std::vector<std::pair<const char*, std::string>> expected{
      {"baseline JPEG", "Premature end of JPEG file"},
      {"progressive JPEG", "Premature end of JPEG file"},
      {"PNG", "PNG file is truncated"},
      {"lossless WebP", "WebP file is truncated"},
      {"GIF", "GIF: Failed to read from given file"},
      {"BMP", "BMP pixel data is truncated"},
      {"TIFF", "TIFF strip data cannot be read: TIFFFillStrip: Read error at scanline"},
  };
  const auto cases = streamed_cases();
  for (const auto& [name, message] : expected) {
    SCOPED_TRACE(name);
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const StreamedCase& s) { return s.name == name; });
    ASSERT_NE(c, cases.end());
    ChangingSource changing(c->file);
    changing.shrink_from_read(2, 4096);
    const auto cut = codec_of(c->format).decode(DecoderInput(changing, c->file.size()));
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().message.substr(0, message.size()), message);
  }
}

// Through the whole load: the streamed file that shrinks fails with decode_failed, like a file
// that was short from the start.
TEST(StreamedDecode, TheLoadOfAShrinkingFileFailsAsATruncatedOneDoes) {
  for (const StreamedCase& c : streamed_cases()) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("in.") + std::string(json_text(c.format));
    ChangingSource whole(c.file);
    ASSERT_TRUE(load_image_streamed(whole, c.file.size(), name).ok());
    ChangingSource changing(c.file);
    changing.shrink_from_read(whole.reads() / 2, c.file.size() / 3);
    const auto loaded = load_image_streamed(changing, c.file.size(), name);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().code, "decode_failed");
  }
}

}  // namespace
