// Probes and decodes each file given on the command line, printing one JSON line per file:
// path, detected format, size, time, megapixels per second, the process's peak RSS, and the error.
//   decode_bench [--repeat N] FILE...
// With --repeat the time is the fastest of N runs (each run probes and decodes again).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/engine.hpp"

namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// This is the whole process's high-water mark, so it never falls between files and a later file's
// figure can reflect an earlier file's peak.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1;
  int first = 1;
  // --repeat is only recognised as the first argument and only when something follows it. A
  // non-numeric count gives 0 from atoi, which max raises to 1.
  if (argc > 2 && std::string_view(argv[1]) == "--repeat") {
    repeat = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  // With no file left after the options, the usage message is printed and the exit code is 2.
  if (first >= argc) {
    std::fprintf(stderr, "usage: decode_bench [--repeat N] FILE...\n");
    return 2;
  }
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    double best_ms = 0;
    std::string line;
    for (int run = 0; run < repeat; ++run) {
      // The timed span covers both the probe and the full load.
      const auto start = std::chrono::steady_clock::now();
      const fennow::engine::FormatProbe probe = fennow::engine::probe_format(path);
      auto decoded = fennow::engine::load_image(path);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      // Only a faster run rebuilds the line, so the printed line, including its success or error,
      // comes from the fastest run. For times 12, 9 and 10 ms the second run's line is kept.
      if (run > 0 && ms >= best_ms) continue;
      best_ms = ms;
      const std::string format = probe.format ? json_string(fennow::engine::json_text(*probe.format)) : "null";
      line = "{\"path\":" + json_string(path) + ",\"format\":" + format;
      char numbers[256];
      if (decoded) {
        const double megapixels = double(decoded->image.width) * double(decoded->image.height) / 1e6;
        std::snprintf(numbers, sizeof numbers, ",\"width\":%u,\"height\":%u,\"ms\":%.2f,\"megapixelsPerSecond\":%.1f",
                      decoded->image.width, decoded->image.height, ms, ms > 0 ? megapixels / (ms / 1000.0) : 0.0);
        line += numbers;
        line += ",\"errorCode\":null,\"error\":null";
      } else {
        std::snprintf(numbers, sizeof numbers,
                      ",\"width\":null,\"height\":null,\"ms\":%.2f,\"megapixelsPerSecond\":null", ms);
        line += numbers;
        line += ",\"errorCode\":" + json_string(decoded.error().code.spelling()) +
                ",\"error\":" + json_string(decoded.error().message);
      }
      // Each failing file is counted once, from its first run, whatever the repeat count.
      if (!decoded && run == 0) ++failures;
    }
    char rss[64];
    // Peak RSS is added after all of a file's runs and closes the object; KiB/1024 gives MiB.
    std::snprintf(rss, sizeof rss, ",\"peakRssMiB\":%.1f}", double(peak_rss_kib()) / 1024.0);
    std::printf("%s%s\n", line.c_str(), rss);
  }
  // Exit 1 if any file failed to load on its first run.
  return failures == 0 ? 0 : 1;
}
