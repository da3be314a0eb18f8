// Lanczos3 shrink of a 13-megapixel photo-sized picture (4032×3024 → 2048×1536), RGB and RGBA.
//
//   resize_bench [--runs N] [--write-inputs DIR]
//
// Prints one line per layout: the median time of N runs and the speed in source and output megapixels
// per second. --write-inputs also writes the very same pixels as DIR/rgb.ppm and DIR/alpha.pgm, so
// that bench/resize-vs-vips.sh can hand them to another resampler. The resize splits into bands over the
// idle cores, as in the program; taskset limits them.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/workers.hpp"
#include "pixels/resize.hpp"

using namespace fennow::engine;

namespace {

constexpr std::uint32_t kSourceWidth = 4032;
constexpr std::uint32_t kSourceHeight = 3024;
constexpr std::uint32_t kTargetLongEdge = 2048;

// Photo-like content: smooth gradients, a few hard edges and sensor-like noise (fixed seed).
RasterImage make_picture(bool with_alpha) {
  auto image = RasterImage::allocate(with_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8, kSourceWidth, kSourceHeight);
  if (!image) std::abort();
  auto& px = image->u8();
  const unsigned channels = image->channels();
  std::uint32_t seed = 1303;
  for (std::uint32_t y = 0; y < kSourceHeight; ++y) {
    for (std::uint32_t x = 0; x < kSourceWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      const double fx = x / double(kSourceWidth), fy = y / double(kSourceHeight);
      const bool edge = ((x / 301) + (y / 257)) % 3 == 0;
      const int r = static_cast<int>(255 * (0.5 + 0.5 * std::sin(fx * 7.0 + fy * 3.0))) + noise;
      const int g = static_cast<int>(255 * fy) + (edge ? 60 : 0) + noise;
      const int b = static_cast<int>(255 * (1.0 - fx)) - (edge ? 40 : 0) + noise;
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * kSourceWidth + x) * channels;
      p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
      if (with_alpha) {
        // Opaque, fully transparent and soft regions, as in a cut-out with feathered borders.
        const double d = std::hypot(fx - 0.5, fy - 0.5);
        p[3] = static_cast<std::uint8_t>(d < 0.3 ? 255 : d > 0.4 ? 0 : 255.0 * (0.4 - d) / 0.1);
      }
    }
  }
  return std::move(*image);
}

bool write_inputs(const std::string& dir) {
  const RasterImage rgba = make_picture(true);
  std::ofstream rgb(dir + "/rgb.ppm", std::ios::binary), alpha(dir + "/alpha.pgm", std::ios::binary);
  rgb << "P6\n" << kSourceWidth << ' ' << kSourceHeight << "\n255\n";
  alpha << "P5\n" << kSourceWidth << ' ' << kSourceHeight << "\n255\n";
  const auto& px = rgba.u8();
  std::vector<char> rgb_row(kSourceWidth * 3), alpha_row(kSourceWidth);
  for (std::uint32_t y = 0; y < kSourceHeight; ++y) {
    for (std::uint32_t x = 0; x < kSourceWidth; ++x) {
      const std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * kSourceWidth + x) * 4;
      for (int c = 0; c < 3; ++c) rgb_row[x * 3 + static_cast<unsigned>(c)] = static_cast<char>(p[c]);
      alpha_row[x] = static_cast<char>(p[3]);
    }
    rgb.write(rgb_row.data(), static_cast<std::streamsize>(rgb_row.size()));
    alpha.write(alpha_row.data(), static_cast<std::streamsize>(alpha_row.size()));
  }
  return rgb.good() && alpha.good();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void run(const char* name, bool with_alpha, int runs) {
  const RasterImage source = make_picture(with_alpha);
  const ResizeMode mode{ResizeMode::Kind::LongEdge, kTargetLongEdge, 0, 0, 0.0f};
  std::vector<double> ms;
  PictureSize out{};
  for (int i = 0; i <= runs; ++i) {
    RasterImage copy = source;  // resize consumes its input; the copy is outside the timing
    const auto start = std::chrono::steady_clock::now();
    auto resized = resize_image(std::move(copy), mode);
    const auto stop = std::chrono::steady_clock::now();
    if (!resized) {
      std::fprintf(stderr, "resize failed: %s\n", resized.error().message.c_str());
      std::exit(1);
    }
    out = {resized->width, resized->height};
    if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());  // first run warms up
  }
  const double t = median(ms);
  const double source_mp = kSourceWidth * double(kSourceHeight) / 1e6;
  const double output_mp = out.width * double(out.height) / 1e6;
  std::printf("%-5s %ux%u -> %ux%u  median %.1f ms  %.1f source MP/s  %.1f output MP/s\n", name, kSourceWidth,
              kSourceHeight, out.width, out.height, t, source_mp / (t / 1000), output_mp / (t / 1000));
}

}  // namespace

int main(int argc, char** argv) {
  const Workers workers;  // the bands of the resize run there, as in the program
  const UsingWorkers on(workers);
  int runs = 11;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--write-inputs" && i + 1 < argc) {
      if (!write_inputs(argv[++i])) {
        std::fprintf(stderr, "could not write the inputs\n");
        return 1;
      }
    } else {
      std::fprintf(stderr, "usage: resize_bench [--runs N] [--write-inputs DIR]\n");
      return 2;
    }
  }
  run("RGB", false, runs);
  run("RGBA", true, runs);
  return 0;
}
