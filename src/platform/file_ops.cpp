/*
 * Implements FileOps with direct POSIX calls. Each method that takes a path first rejects a NUL
 * byte through check_path and turns errno into a Status with os_error. A rename that must not
 * replace its target tries, in order, renameat2 with RENAME_NOREPLACE, then a hard link followed
 * by removal of the old name, then an lstat check followed by a plain rename;
 * rename_no_replace_from can start at any of these steps. rename_over_dangling_link uses lstat and
 * stat to confirm a broken link before it renames over it. system_file_ops hands out one shared
 * instance.
 */
#include "platform/file_ops.hpp"
#include "platform/system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/handles.hpp"
#include "platform/os_error.hpp"

namespace fennow::platform {
namespace {

using DirHandle = Handle<DIR, ::closedir>;

}  // namespace

Result<FileInfo> FileOps::metadata(const std::filesystem::path& path) const {
  FENNOW_TRY(check_path(path));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return os_error(errno);
  FileInfo out;
  // A negative st_size is reported as 0 rather than wrapping around to a huge unsigned value.
  out.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  out.is_directory = S_ISDIR(info.st_mode);
  out.is_regular = S_ISREG(info.st_mode);
  out.modified = info.st_mtim;
  out.device = info.st_dev;
  out.inode = info.st_ino;
  return out;
}

Result<std::filesystem::path> FileOps::canonical(const std::filesystem::path& path) const {
  FENNOW_TRY(check_path(path));
  // An empty path is answered with ENOENT without calling realpath.
  if (path.empty()) return os_error(ENOENT);
  // With a null buffer, realpath allocates the result with malloc, and MallocHandle releases it.
  const MallocHandle<char> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return os_error(errno);
  return std::filesystem::path(resolved.get());
}

Status FileOps::create_directories(const std::filesystem::path& path) const {
  if (auto checked = check_path(path); !checked) return checked;
  // An empty path has nothing to create and counts as success.
  if (path.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return os_error(error.value());
  return {};
}

Result<FileHandle> FileOps::create_new(const std::filesystem::path& path) const {
  FENNOW_TRY(check_path(path));
  // O_EXCL fails with EEXIST when anything already has the name, a dangling symbolic link
  // included; the 0666 mode is then narrowed by the umask.
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (!file.valid()) return os_error(errno);
  return file;
}

Status FileOps::write_all(FileHandle& file, std::span<const std::uint8_t> bytes) const {
  return write_fully(file.fd(), bytes);
}

Status FileOps::sync(FileHandle& file) const {
  if (::fsync(file.fd()) != 0) return os_error(errno);
  return {};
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

Result<bool> FileOps::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) const {
  return rename_no_replace_from(NoReplaceMethod::RenameFlag, from, to);
}

Result<bool> FileOps::rename_over_dangling_link(const std::filesystem::path& from,
                                                const std::filesystem::path& to) const {
  FENNOW_TRY(check_path(from));
  FENNOW_TRY(check_path(to));
  struct stat link {};
  // lstat inspects the name itself, not what a link at that name points to.
  if (::lstat(to.c_str(), &link) != 0) {
    // When nothing is at the target, this falls back to the no-replace rename, which still refuses
    // if something appears in the meantime.
    if (errno == ENOENT) return rename_no_replace(from, to);
    return os_error(errno);
  }
  if (!S_ISLNK(link.st_mode)) return false;
  struct stat named {};
  // stat follows the link, so success means the link's target exists and the link is left alone.
  if (::stat(to.c_str(), &named) == 0) return false;
  // Only a target that is surely missing makes the link broken; an unreadable one may exist.
  if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) return false;
  // rename replaces the link itself: the last component is never followed.
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
  return true;
}

Status FileOps::set_modified_time(const std::filesystem::path& path, std::timespec modified) const {
  if (auto checked = check_path(path); !checked) return checked;
  // UTIME_OMIT in the first slot keeps the access time unchanged; flags 0 follows a link at the
  // path.
  const std::timespec times[2] = {{0, UTIME_OMIT}, modified};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return os_error(errno);
  return {};
}

Result<std::vector<std::string>> FileOps::list_directory(const std::filesystem::path& path) const {
  FENNOW_TRY(check_path(path));
  // An empty path lists the current folder.
  const DirHandle dir(::opendir(path.empty() ? "." : path.c_str()));
  if (!dir) return os_error(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only a nonzero errno, cleared
    // beforehand, tells the two apart.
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

Result<bool> rename_no_replace_from(NoReplaceMethod first, const std::filesystem::path& from,
                                    const std::filesystem::path& to) {
  FENNOW_TRY(check_path(from));
  FENNOW_TRY(check_path(to));
  if (first == NoReplaceMethod::RenameFlag) {
    // RENAME_NOREPLACE makes the existence check and the rename one atomic step; an existing
    // target gives EEXIST.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int error = errno;
    if (error == EEXIST) return false;
    // Network and shared-folder file systems refuse the flag itself.
    if (error != EINVAL && error != ENOSYS) return os_error(error);
  }
  // Both RenameFlag, after EINVAL or ENOSYS, and HardLink reach this step; CheckedRename skips
  // straight to the lstat check.
  if (first != NoReplaceMethod::CheckedRename) {
    // link never replaces an existing name, so the file appears under its new name only if that
    // name was free.
    if (::link(from.c_str(), to.c_str()) == 0) {
      (void)::unlink(from.c_str());  // the target is complete whether or not the old name goes
      return true;
    }
    const int error = errno;
    if (error == EEXIST) return false;
    // File systems without hard links (FAT, many FUSE and shared-folder mounts) answer these.
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS) return os_error(error);
  }
  struct stat info {};
  // lstat counts even a dangling link at the target as occupied.
  if (::lstat(to.c_str(), &info) == 0) return false;
  if (errno != ENOENT) return os_error(errno);
  // Something created between the lstat check and this rename would be replaced.
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
  return true;
}

const FileOps& system_file_ops() {
  // A function-local static is built once, on the first call, and that initialization is
  // thread-safe.
  static const FileOps ops;
  return ops;
}

}  // namespace fennow::platform
