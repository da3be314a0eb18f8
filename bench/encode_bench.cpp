// The JPEG encoder (and, with --webp, the WebP encoder) on one photo, from pixels already in memory.
//
//   encode_bench [--runs N] [--quality Q] [--webp] [--write-ppm FILE] [--write-jpeg FILE] PHOTO.jpg
//
// The photo is decoded once with the system libjpeg into RGB. Prints one line per encoder with the
// median time of N runs (after one warm-up) and the output size. --write-ppm writes the very same
// pixels as a binary PPM and --write-jpeg our JPEG, so bench/jpeg-vs-cjpeg.sh can hand the pixels to
// mozjpeg's own cjpeg and compare the files.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/system_jpeg.hpp"
#include "encode/encode.hpp"
#include "engine/workers.hpp"

using namespace fennow::engine;

namespace {

// The photo's pixels as RGB, decoded by the system libjpeg.
bool decode_rgb(const std::vector<std::uint8_t>& file, RasterImage& out) {
  auto decoded = fennow::test_support::decode_with_system_libjpeg(file, /*rgb=*/true);
  if (!decoded) return false;
  out.layout = PixelLayout::Rgb8;
  out.width = decoded->width;
  out.height = decoded->height;
  out.samples = std::move(decoded->pixels);
  return true;
}

bool write_bytes(const std::string& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(data, static_cast<std::streamsize>(size));
  return out.good();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median milliseconds of `runs` encodes after one warm-up; the last output is kept in `bytes`.
bool time_encoder(const RasterImage& image, EncodeFormat format, std::uint8_t quality, int runs,
                  std::vector<std::uint8_t>& bytes, double& median_ms) {
  std::vector<double> times;
  for (int i = 0; i <= runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto result = encode_image(image, format, quality);
    const auto stop = std::chrono::steady_clock::now();
    if (!result.ok()) {
      std::fprintf(stderr, "encode failed: %s\n", result.error().one_string().c_str());
      return false;
    }
    bytes = std::move(result).value();
    if (i > 0) times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  median_ms = median(times);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const fennow::engine::Workers workers;  // the PNG optimiser's trials run there, as in the program
  const fennow::engine::UsingWorkers on(workers);
  int runs = 5;
  int quality = 80;
  bool webp = false;
  std::string ppm_path, jpeg_path, input;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--quality" && has_value)
      quality = std::clamp(std::atoi(argv[++i]), 1, 100);
    else if (arg == "--webp")
      webp = true;
    else if (arg == "--write-ppm" && has_value)
      ppm_path = argv[++i];
    else if (arg == "--write-jpeg" && has_value)
      jpeg_path = argv[++i];
    else if (!arg.empty() && arg[0] != '-')
      input = arg;
    else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--quality Q] [--webp] [--write-ppm FILE] [--write-jpeg FILE] PHOTO.jpg\n",
                   argv[0]);
      return 2;
    }
  }
  std::ifstream in(input, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  RasterImage image;
  if (file.empty() || !decode_rgb(file, image)) {
    std::fprintf(stderr, "cannot decode %s\n", input.c_str());
    return 1;
  }
  if (!ppm_path.empty()) {
    const std::string header = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::ofstream ppm(ppm_path, std::ios::binary);
    ppm << header;
    ppm.write(reinterpret_cast<const char*>(image.u8().data()), static_cast<std::streamsize>(image.u8().size()));
    if (!ppm.good()) return 1;
  }

  const double megapixels = static_cast<double>(image.width) * image.height / 1e6;
  std::vector<std::uint8_t> bytes;
  double ms = 0;
  if (!time_encoder(image, EncodeFormat::Jpeg, static_cast<std::uint8_t>(quality), runs, bytes, ms)) return 1;
  std::printf("jpeg %ux%u q%d median %.1f ms (%.2f MP/s) bytes %zu, median of %d runs\n", image.width, image.height,
              quality, ms, megapixels / ms * 1e3, bytes.size(), runs);
  if (!jpeg_path.empty() && !write_bytes(jpeg_path, reinterpret_cast<const char*>(bytes.data()), bytes.size()))
    return 1;
  if (webp) {
    if (!time_encoder(image, EncodeFormat::Webp, static_cast<std::uint8_t>(quality), runs, bytes, ms)) return 1;
    std::printf("webp %ux%u q%d median %.1f ms (%.2f MP/s) bytes %zu, median of %d runs\n", image.width, image.height,
                quality, ms, megapixels / ms * 1e3, bytes.size(), runs);
  }
  return 0;
}
