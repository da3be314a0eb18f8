// The JPEG encoder: settings visible in the file, round trip through the system decoder, errors, and
// byte equality with cjpeg of the unpatched mozjpeg tarball, threads or not, and memory exhaustion.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>  // the system libjpeg-turbo, as the decoders use it

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/sanitizers.hpp"
#include "common/system_jpeg.hpp"
#include "encode/encode.hpp"
#include "engine/workers.hpp"

using namespace fennow::engine;

namespace {

// Smooth shading, edges and grain: enough structure for quality and sampling to show in the bytes.
RasterImage photo_like(PixelLayout layout, std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1) {
  RasterImage image{layout, width, height,
                    std::vector<std::uint8_t>(std::size_t{width} * height * channel_count(layout))};
  auto& px = image.u8();
  std::uint32_t state = seed * 2654435761u + 1;
  const unsigned channels = channel_count(layout);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 24) / 255.0 * 24.0 - 12.0;
        const double wave = 70.0 * std::sin(x * 0.045 + c) * std::cos(y * 0.031 - c);
        const double edge = ((x / 37 + y / 23) % 3 == 0) ? 40.0 : 0.0;
        const double v = 110.0 + wave + edge + noise + 30.0 * x / width;
        px[(std::size_t{y} * width + x) * channels + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return image;
}

struct Segment {
  std::uint8_t marker;
  std::vector<std::uint8_t> payload;
};

// Marker segments of a JPEG file, stepping over entropy-coded data after each SOS.
std::vector<Segment> segments(const std::vector<std::uint8_t>& file) {
  std::vector<Segment> out;
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return out;
  std::size_t i = 2;
  while (i + 1 < file.size()) {
    if (file[i] != 0xFF) {
      ++i;
      continue;
    }
    const std::uint8_t marker = file[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }  // stuffing, restarts
    if (marker == 0xD9) {
      out.push_back({marker, {}});
      break;
    }
    if (i + 3 >= file.size()) break;
    const std::size_t length = std::size_t{file[i + 2]} << 8 | file[i + 3];
    if (length < 2 || i + 2 + length > file.size()) break;
    out.push_back({marker,
                   {file.begin() + static_cast<std::ptrdiff_t>(i + 4),
                    file.begin() + static_cast<std::ptrdiff_t>(i + 2 + length)}});
    i += 2 + length;
  }
  return out;
}

std::vector<std::uint8_t> encode_ok(const RasterImage& image, std::uint8_t quality) {
  auto result = encode_image(image, EncodeFormat::Jpeg, quality);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().one_string());
  return result.ok() ? std::move(result).value() : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The four Huffman tables of the JPEG standard's example (Annex K), as code counts per length.
const std::array<std::array<std::uint8_t, 16>, 4> kStandardHuffmanCounts = {{
    {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
}};

}  // namespace

TEST(EncodeJpeg, SettingsShowInTheFile) {
  struct Case {
    PixelLayout layout;
    std::uint8_t quality;
    std::vector<std::uint8_t> sampling;  // per component, high nibble horizontal
  };
  const Case cases[] = {
      {PixelLayout::Rgb8, 1, {0x22, 0x11, 0x11}},
      {PixelLayout::Rgb8, 50, {0x22, 0x11, 0x11}},
      {PixelLayout::Rgb8, 89, {0x22, 0x11, 0x11}},
      {PixelLayout::Rgb8, 90, {0x11, 0x11, 0x11}},
      {PixelLayout::Rgb8, 100, {0x11, 0x11, 0x11}},
      {PixelLayout::L8, 50, {0x11}},
      {PixelLayout::L8, 95, {0x11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "channels " << channel_count(c.layout) << " quality " << int{c.quality});
    const auto file = encode_ok(photo_like(c.layout, 48, 40), c.quality);
    const auto segs = segments(file);
    ASSERT_FALSE(segs.empty());
    ASSERT_EQ(segs.back().marker, 0xD9);
    int sof2 = 0, other_sof = 0, dht = 0, sos = 0, jfif = 0, app_other = 0;
    for (const auto& s : segs) {
      if (s.marker == 0xC2) {
        ++sof2;
        ASSERT_GE(s.payload.size(), 6u);
        EXPECT_EQ(s.payload[1] << 8 | s.payload[2], 40);  // height
        EXPECT_EQ(s.payload[3] << 8 | s.payload[4], 48);  // width
        ASSERT_EQ(s.payload[5], c.sampling.size());
        for (std::size_t i = 0; i < c.sampling.size(); ++i) EXPECT_EQ(s.payload[6 + 3 * i + 1], c.sampling[i]) << i;
      } else if (s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 && s.marker != 0xCC) {
        ++other_sof;
      } else if (s.marker == 0xC4) {
        ++dht;
        // Optimised tables are built from this picture's statistics, never the standard's examples.
        for (std::size_t at = 0; at + 17 <= s.payload.size();) {
          std::array<std::uint8_t, 16> counts{};
          std::copy_n(s.payload.begin() + static_cast<std::ptrdiff_t>(at + 1), 16, counts.begin());
          for (const auto& standard : kStandardHuffmanCounts) EXPECT_NE(counts, standard);
          std::size_t symbols = 0;
          for (auto n : counts) symbols += n;
          at += 17 + symbols;
        }
      } else if (s.marker == 0xDA) {
        ++sos;
      } else if (s.marker == 0xE0) {
        jfif += s.payload.size() >= 5 && std::equal(s.payload.begin(), s.payload.begin() + 5, "JFIF");
      } else if (s.marker >= 0xE1 && s.marker <= 0xEF) {
        ++app_other;
      }
    }
    EXPECT_EQ(sof2, 1);
    EXPECT_EQ(other_sof, 0);
    EXPECT_GT(dht, 0);
    EXPECT_GT(sos, 1);  // progressive: several scans
    EXPECT_EQ(jfif, 1);
    EXPECT_EQ(app_other, 0);  // no EXIF, ICC or other application segment of our own
  }
}

TEST(EncodeJpeg, RoundTripsThroughTheSystemDecoder) {
  struct Case {
    PixelLayout layout;
    std::uint32_t width, height;
    std::uint8_t quality;
    double max_mean_error;
  };
  const Case cases[] = {
      {PixelLayout::Rgb8, 1, 1, 95, 6.0}, {PixelLayout::Rgb8, 17, 9, 95, 6.0}, {PixelLayout::Rgb8, 33, 47, 80, 10.0},
      {PixelLayout::L8, 1, 1, 95, 4.0},   {PixelLayout::L8, 31, 17, 90, 5.0},  {PixelLayout::L8, 64, 3, 60, 9.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " channels " << channel_count(c.layout));
    const auto image = photo_like(c.layout, c.width, c.height, c.width);
    const auto decoded = fennow::test_support::decode_with_system_libjpeg(encode_ok(image, c.quality));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    ASSERT_EQ(decoded->components, static_cast<int>(channel_count(c.layout)));
    ASSERT_EQ(decoded->pixels.size(), image.u8().size());
    double total = 0;
    for (std::size_t i = 0; i < decoded->pixels.size(); ++i) total += std::abs(decoded->pixels[i] - image.u8()[i]);
    EXPECT_LT(total / static_cast<double>(decoded->pixels.size()), c.max_mean_error);
  }
}

TEST(EncodeJpeg, SizeGrowsWithQuality) {
  const auto image = photo_like(PixelLayout::Rgb8, 160, 120);
  std::size_t previous = 0;
  for (int quality : {10, 40, 70, 89, 95, 100}) {
    const std::size_t size = encode_ok(image, static_cast<std::uint8_t>(quality)).size();
    EXPECT_GT(size, previous) << "quality " << quality;
    previous = size;
  }
}

TEST(EncodeJpeg, LargestSideIs65500AndTheAbortGuardReportsBeyond) {
  EXPECT_FALSE(encode_ok(photo_like(PixelLayout::Rgb8, 65500, 1), 80).empty());
  for (auto [width, height] : {std::pair{65501u, 1u}, std::pair{1u, 65501u}}) {
    const auto result = encode_image(photo_like(PixelLayout::Rgb8, width, height), EncodeFormat::Jpeg, 80);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), fennow::make_error("encode_failed", "JPEG encoder failed"));
  }
  // The guard leaves nothing behind: the next image encodes as usual.
  EXPECT_FALSE(encode_ok(photo_like(PixelLayout::L8, 8, 8), 80).empty());
}

TEST(EncodeJpeg, SystemLibjpegKeepsItsOwnFunctions) {
  // The bundled mozjpeg is renamed; an unrenamed copy would capture these calls of the system decoder.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&jpeg_CreateDecompress), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  EXPECT_NE(std::string(info.dli_fname).find("libjpeg.so"), std::string::npos) << info.dli_fname;
}

// The reference is cjpeg from the unpatched mozjpeg tarball: none of our changes to the library (threads,
// the scan search, the coefficient coding) may change a single byte.
TEST(EncodeJpeg, MatchesUnpatchedCjpegByteForByte) {
  struct Case {
    PixelLayout layout;
    std::uint32_t width, height;
    std::uint8_t quality;
    const char* options;
  };
  // cjpeg picks its own sampling by quality, the library does not: name the library's explicitly.
  const Case cases[] = {
      {PixelLayout::Rgb8, 203, 151, 80, "-sample 2x2"},  {PixelLayout::Rgb8, 203, 151, 30, "-sample 2x2"},
      {PixelLayout::Rgb8, 203, 151, 89, "-sample 2x2"},  {PixelLayout::Rgb8, 203, 151, 90, "-sample 1x1"},
      {PixelLayout::Rgb8, 203, 151, 100, "-sample 1x1"}, {PixelLayout::L8, 203, 151, 85, "-sample 1x1"},
      {PixelLayout::Rgb8, 641, 479, 80, "-sample 2x2"},  {PixelLayout::Rgb8, 640, 480, 5, "-sample 2x2"},
      {PixelLayout::Rgb8, 9, 700, 95, "-sample 1x1"},    {PixelLayout::L8, 700, 9, 60, "-sample 1x1"},
      {PixelLayout::Rgb8, 1, 1, 80, "-sample 2x2"},
  };
  const auto dir = std::filesystem::temp_directory_path() / ("fennow-cjpeg-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "channels " << channel_count(c.layout) << ", " << c.width << "x" << c.height
                                    << ", quality " << int{c.quality});
    const auto image = photo_like(c.layout, c.width, c.height, c.quality + c.width);
    const bool grey = c.layout == PixelLayout::L8;
    const auto input = dir / (grey ? "in.pgm" : "in.ppm");
    const auto output = dir / "out.jpg";
    {
      std::ofstream out(input, std::ios::binary);
      out << (grey ? "P5\n" : "P6\n") << image.width << " " << image.height << "\n255\n";
      out.write(reinterpret_cast<const char*>(image.u8().data()), static_cast<std::streamsize>(image.u8().size()));
    }
    // A stream, not a chain of string additions: GCC 12 reads the inlined chain as out of bounds.
    std::ostringstream command_text;
    command_text << "'" << FENNOW_MOZJPEG_CJPEG << "' -quality " << int{c.quality} << " " << c.options << " -outfile '"
                 << output.string() << "' '" << input.string() << "'";
    const std::string command = command_text.str();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto reference = read_file(output);
    ASSERT_FALSE(reference.empty());
    EXPECT_TRUE(encode_ok(image, c.quality) == reference)
        << "sizes " << encode_ok(image, c.quality).size() << " vs " << reference.size();
    const Workers workers(4);  // the tasks really run side by side
    const UsingWorkers on(workers);
    auto threaded = encode_jpeg(image, c.quality, 4);
    ASSERT_TRUE(threaded.ok());
    EXPECT_TRUE(*threaded == reference) << "4 threads: sizes " << threaded->size() << " vs " << reference.size();
  }
  std::filesystem::remove_all(dir);
}

namespace {

// The child of the test below, in a process of its own (a fork would inherit the test's free heap, in
// which no limit bites): encodes under an address-space limit on 4 threads and exits 0 with a whole
// file, 2 with encode_failed, 1 with anything else; a hang ends it by SIGALRM.
[[noreturn]] void encode_under_limit(rlim_t budget_kib) {
  alarm(60);
  const auto image = photo_like(PixelLayout::Rgb8, 2048, 1536, 7);
  const Workers workers(4);
  const UsingWorkers on(workers);
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (budget_kib << 10);
  const rlimit address_space{limit, limit};
  setrlimit(RLIMIT_AS, &address_space);
  auto encoded = encode_jpeg(image, 80, 4);
  if (encoded.ok()) _exit(encoded->size() > 1000 ? 0 : 1);
  _exit(encoded.error().code == "encode_failed" && !encoded.error().message.empty() ? 2 : 1);
}

constexpr const char* kBudgetVariable = "FENNOW_TEST_ENCODE_BUDGET_KIB";
[[maybe_unused]] const bool kIsEncodeUnderLimitChild = [] {
  if (const char* budget = std::getenv(kBudgetVariable)) encode_under_limit(std::strtoull(budget, nullptr, 10));
  return false;
}();

}  // namespace

// Memory running out anywhere in an encode, on the calling thread or inside a task on another thread,
// is that image's encode_failed: never a crash, a hang or a half-made result.
TEST(EncodeJpeg, MemoryRunningOutInAnyTaskIsEncodeFailed) {
#ifdef FENNOW_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizer reserves more address space than the limits allow";
#else
  // Coarse steps, and fine ones where the encode goes from failing to succeeding: on this system the
  // failures there come after the first trellis and scan-search task groups have run.
  std::vector<rlim_t> budgets_kib = {2048, 8192, 73728};
  for (rlim_t kib = 19456; kib <= 25600; kib += 1024) budgets_kib.push_back(kib);
  int succeeded = 0, failed = 0;
  for (const rlim_t budget_kib : budgets_kib) {
    SCOPED_TRACE(testing::Message() << budget_kib << " KiB of address space left");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv(kBudgetVariable, std::to_string(budget_kib).c_str(), 1);
      execl("/proc/self/exe", "engine_tests", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the encoder crashed or hung (signal " << WTERMSIG(status) << ")";
    ASSERT_NE(WEXITSTATUS(status), 127) << "the child could not start";
    ASSERT_NE(WEXITSTATUS(status), 1) << "neither a whole file nor encode_failed";
    (WEXITSTATUS(status) == 0 ? succeeded : failed)++;
  }
  EXPECT_GT(failed, 0) << "no budget was small enough to fail";
  EXPECT_GT(succeeded, 0) << "no budget was large enough to succeed";
#endif
}

// The trellis rows and the scan search run as tasks on other threads; none of it may show in the bytes.
TEST(EncodeJpeg, ThreadsNeverChangeTheBytes) {
  struct Case {
    PixelLayout layout;
    std::uint32_t width, height;
    std::uint8_t quality;
  };
  const Case cases[] = {
      {PixelLayout::Rgb8, 640, 480, 80},  {PixelLayout::Rgb8, 641, 479, 30},  // 4:2:0, partial MCUs
      {PixelLayout::Rgb8, 333, 257, 89},  {PixelLayout::Rgb8, 333, 257, 90},  // last 4:2:0, first 4:4:4
      {PixelLayout::Rgb8, 401, 299, 100}, {PixelLayout::Rgb8, 9, 700, 75},    // tall and narrow
      {PixelLayout::Rgb8, 700, 9, 95},    {PixelLayout::Rgb8, 17, 17, 80},    // one MCU row; tiny
      {PixelLayout::Rgb8, 1, 1, 80},      {PixelLayout::L8, 640, 480, 80},
      {PixelLayout::L8, 203, 151, 50},    {PixelLayout::L8, 5, 33, 100},
  };
  const Workers workers(8);  // the tasks really run side by side
  const UsingWorkers on(workers);
  for (const auto& c : cases) {
    const auto image = photo_like(c.layout, c.width, c.height, c.quality + c.width);
    auto alone = encode_jpeg(image, c.quality, 1);
    ASSERT_TRUE(alone.ok());
    for (const std::size_t threads : {std::size_t{2}, std::size_t{3}, std::size_t{8}}) {
      SCOPED_TRACE(testing::Message() << "channels " << channel_count(c.layout) << ", " << c.width << "x" << c.height
                                      << ", quality " << int{c.quality} << ", " << threads << " threads");
      auto shared = encode_jpeg(image, c.quality, threads);
      ASSERT_TRUE(shared.ok());
      EXPECT_TRUE(*shared == *alone) << "sizes " << shared->size() << " vs " << alone->size();
    }
  }
}
