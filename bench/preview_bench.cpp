// The engine's share of one preview: the processed output and the "before" picture of one file,
// as the preview command renders them (JPEG quality 80, long edge 2048, EXIF kept), without the
// base64 and the trip through the window. Usage: preview_bench FILE [RUNS=5]
// Prints one JSON line with the median and the fastest run in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/engine.hpp"

using namespace fennow::engine;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: preview_bench FILE [RUNS=5]\n");
    return 2;
  }
  const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  ProcessOptions options;
  options.format = OutputFormat::Jpeg;
  options.quality = 80;
  options.resize.mode = ResizeMode::Kind::LongEdge;
  options.resize.pixels = 2048;
  const CancelProbe never = [] { return false; };

  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    auto processed = process_image(argv[1], options, never);
    auto before = render_before_preview(argv[1], 2048);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!processed || !before) {
      std::fprintf(stderr, "preview failed\n");
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("{\"run\":\"engine-preview\",\"runs\":%d,\"medianMs\":%.1f,\"fastestMs\":%.1f}\n", runs,
              times[times.size() / 2], times.front());
  return 0;
}
