#include "platform/file_ops.hpp"
#include "platform/system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/os_error.hpp"

namespace fennow::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
  void operator()(char* text) const noexcept { std::free(text); }  // NOLINT: realpath allocates with malloc
};

}  // namespace

Result<FileInfo> FileOps::metadata(const std::filesystem::path& path) const {
  if (auto checked = check_path(path); !checked) return std::move(checked).error();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return os_error(errno);
  FileInfo out;
  out.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  out.is_directory = S_ISDIR(info.st_mode);
  out.is_regular = S_ISREG(info.st_mode);
  out.modified = info.st_mtim;
  out.device = info.st_dev;
  out.inode = info.st_ino;
  return out;
}

Result<std::filesystem::path> FileOps::canonical(const std::filesystem::path& path) const {
  if (auto checked = check_path(path); !checked) return std::move(checked).error();
  if (path.empty()) return os_error(ENOENT);
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return os_error(errno);
  return std::filesystem::path(resolved.get());
}

Status FileOps::create_directories(const std::filesystem::path& path) const {
  if (auto checked = check_path(path); !checked) return checked;
  if (path.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return os_error(error.value());
  return {};
}

Result<FileHandle> FileOps::create_new(const std::filesystem::path& path) const {
  if (auto checked = check_path(path); !checked) return std::move(checked).error();
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (!file.valid()) return os_error(errno);
  return file;
}

Status FileOps::write_all(FileHandle& file, std::span<const std::uint8_t> bytes) const {
  return write_fully(file.fd(), bytes);
}

Status FileOps::close(FileHandle& file) const { return file.close(); }

Status FileOps::remove(const std::filesystem::path& path) const {
  if (auto checked = check_path(path); !checked) return checked;
  if (::unlink(path.c_str()) != 0) return os_error(errno);
  return {};
}

Status FileOps::rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (auto checked = check_path(from); !checked) return checked;
  if (auto checked = check_path(to); !checked) return checked;
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
  return {};
}

Status FileOps::set_modified_time(const std::filesystem::path& path, std::timespec modified) const {
  if (auto checked = check_path(path); !checked) return checked;
  const std::timespec times[2] = {{0, UTIME_OMIT}, modified};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return os_error(errno);
  return {};
}

Result<std::vector<std::string>> FileOps::list_directory(const std::filesystem::path& path) const {
  if (auto checked = check_path(path); !checked) return std::move(checked).error();
  const DirHandle dir(::opendir(path.empty() ? "." : path.c_str()));
  if (!dir) return os_error(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return os_error(errno);
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

unsigned FileOps::processor_count() const { return usable_processor_count(); }

const FileOps& system_file_ops() {
  static const FileOps ops;
  return ops;
}

}  // namespace fennow::platform
