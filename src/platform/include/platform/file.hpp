#pragma once
// File access for untrusted inputs: only regular files are ever read, and opening never blocks
// (a FIFO or device named like an image must not hang a worker).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace fennow::platform {

// Owns one POSIX file descriptor.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) noexcept : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  // Closes now and reports a failed close (a write may only fail there).
  [[nodiscard]] Status close();

 private:
  int fd_ = -1;
};

// EINVAL's text when the path holds a NUL byte (the OS would silently cut it there).
[[nodiscard]] Status check_path(const std::filesystem::path& path);

// Opens an existing regular file for reading without blocking; anything else is io_error.
[[nodiscard]] Result<FileHandle> open_regular_file(const std::filesystem::path& path);

// Reads up to `count` bytes at the start of the file (fewer when it is shorter).
[[nodiscard]] Result<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path, std::size_t count);

// Reads a whole regular file; a file larger than max_bytes fails with decode_failed.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path,
                                                                std::size_t max_bytes);

// Reads from fd until `out` is full or end of file; answers the byte count.
[[nodiscard]] Result<std::size_t> read_fully(int fd, std::span<std::uint8_t> out);

// Writes every byte, retrying short writes and EINTR.
[[nodiscard]] Status write_fully(int fd, std::span<const std::uint8_t> data);

}  // namespace fennow::platform
