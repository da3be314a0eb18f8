// Decodes one BMP, TIFF or HEIC file (chosen by its extension) a number of times on one thread.
// Usage: decoders_bench FILE [RUNS=5]
// Prints one JSON line: the format, picture size and layout, median milliseconds, megapixels per
// second and the process's peak resident memory.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/decoders.hpp"
#include "decode/heic.hpp"
#include "platform/file.hpp"

using namespace fennow::engine;
using Clock = std::chrono::steady_clock;

namespace {

// This thread's CPU time: steadier than wall time on a busy machine (HEIC decoding adds libheif's own threads).
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  auto bytes = fennow::platform::read_whole_file(path, kMaxAllocationBytes);
  if (!bytes) {
    std::printf("{\"path\":\"%s\",\"error\":\"%s\"}\n", argv[1], bytes.error().message.c_str());
    return 1;
  }
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<double> times, cpu_times;
  RasterImage last;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    Result<RasterImage> image = [&]() -> Result<RasterImage> {
      if (ext == ".heic" || ext == ".heif") {
        auto d = decode_heic(DecoderInput(*bytes));
        if (!d) return std::move(d).error();
        return std::move(d->image);
      }
      auto d = ext == ".bmp" ? decode_bmp(DecoderInput(*bytes)) : decode_tiff(DecoderInput(*bytes));
      if (!d) return std::move(d).error();
      return std::move(d->image);
    }();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu_times.push_back(thread_cpu_ms() - cpu_start);
    if (!image) {
      std::printf("{\"path\":\"%s\",\"error\":\"%s\"}\n", argv[1], image.error().message.c_str());
      return 1;
    }
    last = std::move(*image);
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu_times.begin(), cpu_times.end());
  const double median = times[times.size() / 2];
  const double megapixels = static_cast<double>(last.width) * last.height / 1e6;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"path\":\"%s\",\"width\":%u,\"height\":%u,\"layout\":%d,\"medianMs\":%.1f,\"medianThreadCpuMs\":%.1f,"
      "\"mpPerSecond\":%.1f,\"peakRssMiB\":%.1f}\n",
      argv[1], last.width, last.height, static_cast<int>(last.layout), median, cpu_times[cpu_times.size() / 2],
      megapixels / (median / 1000.0), static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
