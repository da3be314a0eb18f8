// The main road on one thread: decode, resize to a long edge, encode JPEG, keep EXIF.
// Usage: pipeline_bench [--batch-heap] FILE [LONG_EDGE=2048] [QUALITY=80] [RUNS=5] [TARGET_BYTES=204800]
// Prints one JSON line for the plain run, one for the stages and one for the target-size run. --batch-heap holds the
// allocator settings a batch holds while it runs (buffers are reused instead of re-faulted).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <memory>

#include "batch_memory.hpp"
#include "encode/encode.hpp"
#include "encode/target_search.hpp"
#include "engine/engine.hpp"
#include "engine/workers.hpp"
#include "pixels/prepare.hpp"
#include "pixels/resize.hpp"

using namespace fennow::engine;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const fennow::engine::Workers workers;  // split encodes and resizes run there, as in the program
  const fennow::engine::UsingWorkers on(workers);
  std::unique_ptr<fennow::batch::BatchMemory> batch_heap;
  if (argc > 1 && std::string(argv[1]) == "--batch-heap") {
    batch_heap = std::make_unique<fennow::batch::BatchMemory>();
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [LONG_EDGE] [QUALITY] [RUNS] [TARGET_BYTES]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const auto long_edge = static_cast<std::uint32_t>(argc > 2 ? std::atoi(argv[2]) : 2048);
  const auto quality = static_cast<std::uint8_t>(argc > 3 ? std::atoi(argv[3]) : 80);
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const std::uint64_t target = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 204800;

  ProcessOptions options;
  options.format = OutputFormat::Jpeg;
  options.quality = quality;
  options.resize.mode = ResizeMode::Kind::LongEdge;
  options.resize.pixels = long_edge;
  options.metadata = MetadataPolicy::KeepAll;
  const CancelProbe never = [] { return false; };

  std::vector<double> times;
  std::size_t output_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    auto result = process_image(path, options, never);
    times.push_back(ms_since(start));
    if (!result) {
      std::printf("{\"error\":\"%s\"}\n", result.error().one_string().c_str());
      return 1;
    }
    output_bytes = result->bytes.size();
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "{\"run\":\"plain\",\"file\":\"%s\",\"longEdge\":%u,\"quality\":%u,\"medianMs\":%.1f,\"minMs\":%.1f,"
      "\"outputBytes\":%zu,\"peakRssKiB\":%ld,\"batchHeap\":%s}\n",
      path.c_str(), long_edge, quality, times[times.size() / 2], times.front(), output_bytes, peak_rss_kib(),
      batch_heap ? "true" : "false");

  // The stages one by one, same picture and settings (median of the runs each).
  std::vector<double> decode_ms, resize_ms, encode_ms;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto loaded = load_image(path);
    decode_ms.push_back(ms_since(start));
    if (!loaded) return 1;
    start = Clock::now();
    auto shrunk = resize_image(std::move(loaded->image), options.resize);
    resize_ms.push_back(ms_since(start));
    if (!shrunk) return 1;
    const RasterImage ready = prepare_for_encoder(std::move(*shrunk), EncodeFormat::Jpeg, Rgb8Color{});
    start = Clock::now();
    auto encoded = encode_image(ready, EncodeFormat::Jpeg, quality);
    encode_ms.push_back(ms_since(start));
    if (!encoded) return 1;
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf("{\"run\":\"stages\",\"decodeMs\":%.1f,\"resizeMs\":%.1f,\"encodeMs\":%.1f}\n", median(decode_ms),
              median(resize_ms), median(encode_ms));

  // Target size: the whole pipeline's time, and how many encodes the search made on the same picture.
  options.targetBytes = target;
  const auto start = Clock::now();
  auto targeted = process_image(path, options, never);
  const double target_ms = ms_since(start);
  if (!targeted) {
    std::printf("{\"error\":\"%s\"}\n", targeted.error().one_string().c_str());
    return 1;
  }
  auto decoded = load_image(path);
  if (!decoded) return 1;
  auto resized = resize_image(std::move(decoded->image), options.resize);
  if (!resized) return 1;
  const RasterImage prepared = prepare_for_encoder(std::move(*resized), EncodeFormat::Jpeg, Rgb8Color{});
  int encodes = 0;
  const auto search_start = Clock::now();
  auto searched = search_target(
      [&](std::uint8_t q) {
        ++encodes;
        return encode_image(prepared, EncodeFormat::Jpeg, q);
      },
      quality, target, never);
  const double search_ms = ms_since(search_start);
  std::printf(
      "{\"run\":\"target\",\"targetBytes\":%llu,\"totalMs\":%.1f,\"searchMs\":%.1f,\"encodes\":%d,"
      "\"qualityUsed\":%u,\"targetMet\":%s,\"outputBytes\":%zu}\n",
      static_cast<unsigned long long>(target), target_ms, search_ms, encodes, targeted->qualityUsed.value_or(0),
      targeted->targetMet.value_or(false) ? "true" : "false", targeted->bytes.size());
  return searched.ok() ? 0 : 1;
}
