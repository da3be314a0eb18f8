/*
 * Wraps POSIX file access. FileHandle owns one descriptor and closes it on move-assignment, on
 * destruction or through close(), which alone reports the result. open_regular_file opens without
 * blocking, rejects anything that is not a regular file, and then clears O_NONBLOCK. read_fully
 * and write_fully loop over short transfers and EINTR, and read_file_head and read_whole_file
 * build on them.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/os_error.hpp"

namespace fennow::platform {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // The descriptor being replaced is closed here and the result of that close is dropped.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileHandle::close() {
  if (fd_ < 0) return {};
  // fd_ is cleared before the call, so a failed close is never followed by a second close of the
  // same number.
  const int fd = std::exchange(fd_, -1);
  // EINTR is not reported or retried, because a retry could close a number that another open has
  // since reused.
  if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
  return {};
}

Status check_path(const std::filesystem::path& path) {
  // c_str() would end at the NUL, so "a\0b" would name the file "a".
  if (path.native().find('\0') != std::string::npos) return os_error(EINVAL);
  return {};
}

Result<FileHandle> open_regular_file(const std::filesystem::path& path) {
  FENNOW_TRY(check_path(path));
  // O_NONBLOCK keeps open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return os_error(errno);
  struct stat info {};
  // The type is checked on the open descriptor rather than on the path, so the file checked is the
  // one that is read.
  if (::fstat(file.fd(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) {
    return make_error("io_error", "Not a regular file: " +
                                      std::string(S_ISDIR(info.st_mode) ? "a folder" : "a device, pipe or socket"));
  }
  // Regular files never block; reads go on in the ordinary mode.
  const int flags = ::fcntl(file.fd(), F_GETFL);
  // If the flag cannot be cleared, the failure is ignored and the file is still returned.
  if (flags >= 0) (void)::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

Result<std::size_t> read_fully(int fd, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // End of file comes before out is full, so the shorter count is returned.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Status write_fully(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // A write of zero bytes would loop forever, so it is reported as EIO.
    if (put == 0) return os_error(EIO);
    done += static_cast<std::size_t>(put);
  }
  return {};
}

Result<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path, std::size_t count) {
  FENNOW_ASSIGN_OR_RETURN(auto file, open_regular_file(path));
  std::vector<std::uint8_t> bytes(count);
  FENNOW_ASSIGN_OR_RETURN(auto got, read_fully(file.fd(), bytes));
  // The result shrinks to what was read: a count of 4096 on a 100-byte file gives 100 bytes.
  bytes.resize(got);
  return bytes;
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  FENNOW_ASSIGN_OR_RETURN(auto file, open_regular_file(path));
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return os_error(errno);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The size is checked before the buffer is allocated, so an oversized file fails without any
  // allocation.
  if (size > max_bytes)
    return make_error("decode_failed", "File is too large to decode (" + std::to_string(size) + " bytes)");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  FENNOW_ASSIGN_OR_RETURN(auto got, read_fully(file.fd(), bytes));
  bytes.resize(got);  // the file may have shrunk since fstat
  return bytes;
}

}  // namespace fennow::platform
