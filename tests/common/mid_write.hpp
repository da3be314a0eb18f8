#pragma once
// For the tests that end a program in the middle of writing an output: pictures big enough that
// their outputs take a while to write, and a way to hold the program still while a ".part" file
// exists, so the test acts at that moment without relying on timing.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fennow::test_support {

// A 24-bit BMP of noise, the same every time: it compresses badly, so its outputs are big.
inline std::vector<std::uint8_t> noise_bmp(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t stride = (width * 3 + 3) / 4 * 4;
  const std::uint32_t data_size = stride * height;
  std::vector<std::uint8_t> bytes(54 + static_cast<std::size_t>(data_size));
  const auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, static_cast<std::uint32_t>(bytes.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  bytes[26] = 1;   // planes
  bytes[28] = 24;  // bits per pixel
  put32(34, data_size);
  std::uint32_t noise = 12345;
  for (std::size_t i = 54; i < bytes.size(); ++i) {
    noise = noise * 1664525U + 1013904223U;
    bytes[i] = static_cast<std::uint8_t>(noise >> 24);
  }
  return bytes;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool has_part_file(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".part") return true;
  }
  return false;
}

// The state letters of every thread of `pid` (empty when it is gone).
inline std::string thread_states(pid_t pid) {
  std::string states;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size()) states += text[close + 2];
  }
  return states;
}

// Waits until every thread of `pid` is stopped; false when it ended or `limit` passed.
inline bool wait_until_stopped(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string states = thread_states(pid);
    if (states.empty() || states.find('Z') != std::string::npos || states.find('X') != std::string::npos) return false;
    if (states.find_first_not_of("Tt") == std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Watches `folder` (which must exist) until a ".part" file is created in it, then stops `pid` with
// SIGSTOP. Answers true with the program stopped while a ".part" file exists; a file already gone
// by then lets the program go on and waits for the next. False when `limit` passes first or the
// program ends; the program is left running then.
inline bool stop_while_a_part_file_exists(pid_t pid, const std::filesystem::path& folder,
                                          std::chrono::milliseconds limit) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) return false;
  if (inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) {
    ::close(watch);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool caught = false;
  while (!caught && std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 1))) <= 0) continue;
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    bool part_made = false;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::string(event->name).ends_with(".part")) part_made = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (!part_made) continue;
    if (::kill(pid, SIGSTOP) != 0) break;
    if (!wait_until_stopped(pid, std::chrono::seconds(5))) {
      ::kill(pid, SIGCONT);
      break;
    }
    caught = has_part_file(folder);
    if (!caught) ::kill(pid, SIGCONT);
  }
  ::close(watch);
  return caught;
}

}  // namespace fennow::test_support
