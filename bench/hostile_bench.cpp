// Loads each file given (probe and decode, as a batch item does) and prints one JSON line per file:
// its size, the load's time, its peak memory above the RSS just before it, and its answer.
//   hostile_bench FILE...
// The peak is the kernel's high-water mark, reset before each file (/proc/self/clear_refs).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <malloc.h>

#include "engine/engine.hpp"

namespace {

// A field of /proc/self/status, in KiB.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hostile_bench FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    (void)malloc_trim(0);
    reset_peak();
    const long idle = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const auto loaded = fennow::engine::load_image(path);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long peak = std::max(0L, status_kib("VmHWM:") - idle);
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    const std::string answer =
        loaded ? "ok " + std::to_string(loaded->image.width) + "x" + std::to_string(loaded->image.height)
               : std::string(loaded.error().code.spelling()) + " " + loaded.error().message;
    std::printf("{\"path\":%s,\"bytes\":%llu,\"ms\":%.2f,\"peakMiB\":%.1f,\"answer\":%s}\n",
                json_string(path.string()).c_str(), static_cast<unsigned long long>(error ? 0 : bytes), ms,
                static_cast<double>(peak) / 1024.0, json_string(answer).c_str());
    std::fflush(stdout);
  }
  return 0;
}
